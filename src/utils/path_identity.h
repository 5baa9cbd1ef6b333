#pragma once

#include "platform/path_rules.h"

#include <QString>

namespace mervak {

// One key for every written form of one folder path (separators, ".", "..",
// trailing separators, and letter case where the system ignores it). The text
// alone decides: no link is followed and nothing need exist.
QString path_identity_key(const QString& path, const PathRules& rules = PathRules::native());

} // namespace mervak
