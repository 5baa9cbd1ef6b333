/*
 * Picks the base folder for per-user local data from an environment lookup, a home folder and a
 * path style that are all passed in, so either platform's rule can be run on any system. The
 * overload without arguments supplies the real environment, home folder and native style.
 */
#include "platform/user_folders.h"

#include <QDir>

namespace mervak::platform {

QString local_app_data_dir_for(const EnvironmentLookup& env, const QString& home, PathStyle style) {
    // An unset and an empty variable look alike here, and both fall through to the style's
    // default.
    const QString local = env("LOCALAPPDATA");
    if (!local.isEmpty()) {
        return local;
    }
    const PathRules rules(style);
    if (style == PathStyle::Windows) {
        return rules.join(rules.join(home, QStringLiteral("AppData")), QStringLiteral("Local"));
    }
    // A relative state folder would land wherever the program happens to start.
    const QString state = env("XDG_STATE_HOME");
    if (state.startsWith(u'/')) {
        return state;
    }
    return rules.join(rules.join(home, QStringLiteral(".local")), QStringLiteral("state"));
}

QString local_app_data_dir() {
    return local_app_data_dir_for([](const char* name) { return qEnvironmentVariable(name); },
                                  QDir::toNativeSeparators(QDir::homePath()),
                                  PathRules::native().style());
}

} // namespace mervak::platform
