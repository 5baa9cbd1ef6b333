#pragma once

// mervak-bench: runs the real workers headless and prints one JSON object.
// Each command lives in its own file and registers itself here.

#include <QString>
#include <QStringList>

#include <functional>

namespace mervak::bench {

// Exit codes: 0 success, 2 bad arguments or a missing folder.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_USAGE = 2;

using CommandFn = std::function<int(const QStringList& args)>;

struct Registrar {
    Registrar(const char* name, const char* usage, CommandFn fn);
};

// Prints `message` on stderr and returns EXIT_USAGE.
int usage_error(const QString& message);

// Prints one line on stdout.
void print_line(const QString& text);

// Bytes this process has read so far (/proc/self/io rchar), or -1.
long long read_bytes_so_far();

} // namespace mervak::bench
