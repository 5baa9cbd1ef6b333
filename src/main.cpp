#include "gui/app_startup.h"
#include "version.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char* argv[]) {
    // Logging comes before anything else can log.
    mervak::configure_logging(mervak::default_log_path());
    // Fractional scale factors (1.25, 1.5) are kept, not rounded to whole ones;
    // this must be said before the application object exists.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    mervak::prepare_application(app);
    // The main window and its event loop come here; until then the program says
    // which version it is and ends.
    std::printf("Mervak %s\n", mervak::VERSION);
    return 0;
}
