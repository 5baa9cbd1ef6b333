// The Linux side of starting an installer: the desktop's opener.
#include "platform/installer_launch.h"

#include "platform/path_rules.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>

namespace mervak::platform {

namespace {

const QString OPENER = QStringLiteral("xdg-open");

class DesktopOpener final : public ShellLauncher {
public:
    bool available() noexcept override {
        try {
            return !QStandardPaths::findExecutable(OPENER).isEmpty();
        } catch (...) {
            // An exception leaving a noexcept function would end the process, so a failed lookup
            // counts as no opener.
            return false;
        }
    }

    bool open_file(const std::filesystem::path& file, std::error_code& ec) noexcept override {
        try {
            // Looked up anew, so no earlier call to available() is needed.
            const QString program = QStandardPaths::findExecutable(OPENER);
            if (program.isEmpty()) {
                ec.assign(ENOENT, std::system_category());
                return false;
            }
            // Success means only that the opener started, not that it could open the file; the
            // path goes as one argument, so spaces need no quoting.
            if (!QProcess::startDetached(program, {from_native_path(file)})) {
                ec.assign(ECHILD, std::system_category());
                return false;
            }
            ec.clear();
            return true;
        } catch (...) {
            ec.assign(ENOMEM, std::system_category());
            return false;
        }
    }
};

} // namespace

ShellLauncher& native_shell_launcher() {
    // Built on the first call and kept until exit.
    static DesktopOpener instance;
    return instance;
}

} // namespace mervak::platform
