#pragma once

// Points the per-user settings store (QSettings, native format) at a fresh
// temporary folder for one test process. Make it before the first settings()
// call of the process, e.g. as a member of the test object.

#include "gui/settings.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace mervak::test {

class SettingsSandbox {
public:
    SettingsSandbox() { qputenv("XDG_CONFIG_HOME", dir_.path().toUtf8()); }
    QString root() const { return dir_.path(); }
    // Where the native store keeps "Mervak"/"Mervak" on this platform.
    QString config_file() const { return dir_.path() + QStringLiteral("/Mervak/Mervak.conf"); }
    // Empties the store and writes that through, for a test that starts clean.
    static void clear() {
        settings().clear();
        settings().sync();
    }

private:
    QTemporaryDir dir_;
};

} // namespace mervak::test
