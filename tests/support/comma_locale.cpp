#include "support/comma_locale.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <clocale>
#include <cstdio>

namespace mervak::test {

namespace {

constexpr char NAME[] = "de_DE.UTF-8";
constexpr int LOCALEDEF_WAIT_MS = 60000;

} // namespace

CommaLocale::CommaLocale() {
    kept_locale_ = std::setlocale(LC_NUMERIC, nullptr);
    had_path_ = qEnvironmentVariableIsSet("LOCPATH");
    kept_path_ = qgetenv("LOCPATH");
    if (!dir_.isValid()) {
        return;
    }
    const QString target = dir_.filePath(QString::fromLatin1(NAME));
    QProcess make;
    make.start(QStringLiteral("localedef"),
               {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                QStringLiteral("UTF-8"), target});
    if (!make.waitForFinished(LOCALEDEF_WAIT_MS) || make.exitStatus() != QProcess::NormalExit ||
        !QFileInfo(target).isDir()) {
        return;
    }
    // glibc reads LOCPATH at every setlocale.
    qputenv("LOCPATH", QFile::encodeName(dir_.path()));
    if (std::setlocale(LC_NUMERIC, NAME) == nullptr) {
        return;
    }
    char probe[8];
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    active_ = QByteArray(probe) == "1,5";
}

CommaLocale::~CommaLocale() {
    std::setlocale(LC_NUMERIC, kept_locale_.c_str());
    if (had_path_) {
        qputenv("LOCPATH", kept_path_);
    } else {
        qunsetenv("LOCPATH");
    }
}

} // namespace mervak::test
