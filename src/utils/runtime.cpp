#include "utils/runtime.h"

#include "platform/file_system.h"
#include "platform/path_rules.h"

namespace mervak {

QString app_base_dir() {
    const QString exe = from_native_path(platform::fs().executable_path());
    return PathRules::native().parent(exe);
}

} // namespace mervak
