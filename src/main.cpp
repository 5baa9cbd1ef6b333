#include "utils/logging.h"
#include "version.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

namespace {
Q_LOGGING_CATEGORY(lc, "Mervak.main")
}

int main(int argc, char* argv[]) {
    mervak::install_log_handler();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Mervak"));
    QCoreApplication::setOrganizationName(QStringLiteral("Mervak"));
    qCInfo(lc, "Mervak %s", mervak::VERSION);
    std::printf("Mervak %s\n", mervak::VERSION);
    return 0;
}
