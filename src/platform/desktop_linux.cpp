#include "platform/desktop.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace mervak::platform {

std::optional<bool> client_area_animation() {
    return true;
}

bool system_open_link(const std::string& target) {
    if (target.empty()) {
        return false;
    }
    // Detached: the opener may keep running (or start a program) after we return.
    // Started without a shell, the target is one argument whatever it holds.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(target)});
}

} // namespace mervak::platform
