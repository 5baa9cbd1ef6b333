#pragma once

// Size texts of the storage tree, shared by every view that shows a size.

#include <QString>

#include <cstdint>

namespace mervak {

// "1.5 KB": steps of 1024 up to TB, one decimal (halves to even, the unit chosen
// before rounding), comma thousands, a space before the unit.
QString format_size(std::int64_t size_bytes);

} // namespace mervak
