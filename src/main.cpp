#include "gui/app_startup.h"
#include "gui/main_window.h"
#include "gui/startup_probe.h"
#include "platform/process_memory.h"
#include "updates/update_workers.h"
#include "utils/runtime.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>

#include <cstdlib>

namespace {
Q_LOGGING_CATEGORY(lc, "__main__")
}

int main(int argc, char* argv[]) {
    QElapsedTimer since_start;
    since_start.start();
    mervak::platform::share_heap_arenas(); // before any thread starts
    mervak::platform::raise_open_file_limit();
    // A run's records go at once; their pages go back to the system.
    mervak::set_memory_let_go_handler(mervak::platform::return_free_heap_pages);
    // Logging comes before anything else can log.
    mervak::configure_logging(mervak::default_log_path());
    // Fractional scale factors (1.25, 1.5) are kept, not rounded to whole ones;
    // this must be said before the application object exists.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication app(argc, argv);
    mervak::prepare_application(app);

    int code = 0;
    {
        mervak::MainWindow window;
        mervak::install_startup_probe(&window, since_start);
        window.show();
        code = QApplication::exec();
    }

    // An update worker that outlived the window's shared wait is kept, never
    // destroyed; the process ends without tearing down what it still uses.
    int running = 0;
    for (const mervak::WorkerHandle& worker : mervak::unfinished_workers()) {
        running += worker->isRunning() ? 1 : 0;
    }
    if (running > 0) {
        qCWarning(lc, "%d update worker(s) still running at exit; ending without waiting", running);
        std::quick_exit(code);
    }
    return code;
}
