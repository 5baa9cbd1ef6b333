#include "bench.h"

#include "platform/process_memory.h"
#include "utils/logging.h"
#include "utils/runtime.h"

#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <map>
#include <string>

namespace mervak::bench {

namespace {
struct Command {
    std::string usage;
    CommandFn fn;
};
std::map<std::string, Command>& commands() {
    static std::map<std::string, Command> table;
    return table;
}
} // namespace

Registrar::Registrar(const char* name, const char* usage, CommandFn fn) {
    commands()[name] = Command{usage, std::move(fn)};
}

int usage_error(const QString& message) {
    std::fprintf(stderr, "mervak-bench: %s\n", qUtf8Printable(message));
    return EXIT_USAGE;
}

void print_line(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

long long read_bytes_so_far() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = -1;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return -1;
}

} // namespace mervak::bench

int main(int argc, char* argv[]) {
    using namespace mervak::bench;
    mervak::platform::share_heap_arenas(); // as the program does, before any thread
    mervak::platform::raise_open_file_limit();
    mervak::set_memory_let_go_handler(mervak::platform::return_free_heap_pages);
    mervak::install_log_handler();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Mervak"));
    QCoreApplication::setOrganizationName(QStringLiteral("Mervak"));
    QStringList args = QCoreApplication::arguments().mid(1);
    auto print_usage = [] {
        std::fprintf(stderr, "usage:\n");
        for (const auto& [name, cmd] : commands()) {
            std::fprintf(stderr, "  mervak-bench %s %s\n", name.c_str(), cmd.usage.c_str());
        }
    };
    if (args.isEmpty()) {
        print_usage();
        return EXIT_USAGE;
    }
    const std::string name = args.takeFirst().toStdString();
    auto it = commands().find(name);
    if (it == commands().end()) {
        print_usage();
        return usage_error(QStringLiteral("unknown command %1").arg(QString::fromStdString(name)));
    }
    return it->second.fn(args);
}
