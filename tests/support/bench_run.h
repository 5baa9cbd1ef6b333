#pragma once

// Runs one of the built bench programs offscreen, with settings and data folders
// of its own, and reads the one JSON object it prints.

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

namespace mervak::test {

// The JSON the program beside the test printed; an empty object when it failed.
// `exit_code` gets its exit code, or -1 when it did not end within two minutes.
nlohmann::json run_bench_program(const QString& program, const QStringList& args, int* exit_code);

} // namespace mervak::test
