// The Linux side of starting an installer: the desktop's opener.
#include "platform/installer_launch.h"

#include "platform/path_rules.h"

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mervak::platform {

namespace {

const QString OPENER = QStringLiteral("xdg-open");

class DesktopOpener final : public ShellLauncher {
public:
    bool available() noexcept override {
        try {
            return !QStandardPaths::findExecutable(OPENER).isEmpty();
        } catch (...) {
            return false;
        }
    }

    bool open_file(const std::filesystem::path& file, std::error_code& ec) noexcept override {
        try {
            const QString program = QStandardPaths::findExecutable(OPENER);
            if (program.isEmpty()) {
                ec.assign(ENOENT, std::system_category());
                return false;
            }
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
    static DesktopOpener instance;
    return instance;
}

HeldFile::HeldFile(const std::filesystem::path& p) : path_(p), handle_(-1) {
    // Non-blocking, so that a pipe planted under the name cannot stall the open.
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw OsError(errno, p);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw OsError(err, p);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw OsError(EINVAL, p);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    handle_ = fd;
}

HeldFile::~HeldFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

std::size_t HeldFile::read(void* buffer, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, n);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throw OsError(errno, path_);
        }
    }
}

} // namespace mervak::platform
