#include "utils/path_identity.h"

namespace mervak {

QString path_identity_key(const QString& path, const PathRules& rules) {
    return rules.identity_key(path);
}

} // namespace mervak
