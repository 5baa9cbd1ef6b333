#pragma once

// A very small test runner for the Windows platform code, which is built without
// Qt (mingw-w64) and run under Wine or on Windows. Each case is a function; a
// failed check ends its case and names the line. A case that the system at hand
// cannot answer is skipped with its reason, printed, never passed silently.

#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <vector>

namespace wine_check {

struct Case {
    const char* name;
    void (*run)();
};

inline std::vector<Case>& cases() {
    static std::vector<Case> all;
    return all;
}

struct Registrar {
    Registrar(const char* name, void (*run)()) { cases().push_back(Case{name, run}); }
};

struct Failure {
    std::string text;
};

struct Skipped {
    std::string reason;
};

inline void fail(const char* file, int line, const std::string& what) {
    throw Failure{std::string(file) + ":" + std::to_string(line) + ": " + what};
}

[[noreturn]] inline void skip(const std::string& reason) {
    throw Skipped{reason};
}

// Whether `name` holds one of the comma-separated parts of `filter`.
inline bool matches(const std::string& name, const std::string& filter) {
    std::size_t from = 0;
    for (;;) {
        const std::size_t to = filter.find(',', from);
        const std::string part = filter.substr(from, to == std::string::npos ? to : to - from);
        if (!part.empty() && name.find(part) != std::string::npos) {
            return true;
        }
        if (to == std::string::npos) {
            return false;
        }
        from = to + 1;
    }
}

// Runs the cases that match `filter` (all when empty; with `except`, those that
// do not); 0 when some passed and none failed, 77 when all were skipped.
inline int run_all(const std::string& filter, bool except) {
    int failed = 0;
    int passed = 0;
    int skipped = 0;
    for (const Case& c : cases()) {
        if (!filter.empty() && matches(c.name, filter) == except) {
            continue;
        }
        try {
            c.run();
            ++passed;
            std::printf("PASS   %s\n", c.name);
        } catch (const Skipped& s) {
            ++skipped;
            std::printf("SKIP   %s: %s\n", c.name, s.reason.c_str());
        } catch (const Failure& f) {
            ++failed;
            std::printf("FAIL!  %s: %s\n", c.name, f.text.c_str());
        } catch (const std::exception& e) {
            ++failed;
            std::printf("FAIL!  %s: threw %s\n", c.name, e.what());
        }
        std::fflush(stdout);
    }
    std::printf("Totals: %d passed, %d failed, %d skipped\n", passed, failed, skipped);
    if (failed > 0 || passed + skipped == 0) {
        return 1;
    }
    return passed > 0 ? 0 : 77; // all skipped: CTest shows the entry as skipped
}

} // namespace wine_check

#define WINE_CASE(name)                                                                            \
    static void name();                                                                            \
    static const wine_check::Registrar name##_registrar(#name, &name);                             \
    static void name()

#define CHECK(cond)                                                                                \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            wine_check::fail(__FILE__, __LINE__, "CHECK(" #cond ")");                              \
        }                                                                                          \
    } while (false)

#define CHECK_EQ(a, b)                                                                             \
    do {                                                                                           \
        const auto& check_a_ = (a);                                                                \
        const auto& check_b_ = (b);                                                                \
        if (!(check_a_ == check_b_)) {                                                             \
            wine_check::fail(__FILE__, __LINE__, "CHECK_EQ(" #a ", " #b ")");                      \
        }                                                                                          \
    } while (false)

// A call that reports through an error code: its failure names the code.
#define CHECK_OK(call, ec)                                                                         \
    do {                                                                                           \
        if (!(call)) {                                                                             \
            wine_check::fail(__FILE__, __LINE__,                                                   \
                             std::string(#call " failed: ") + std::to_string((ec).value()) + " " + \
                                 (ec).message());                                                  \
        }                                                                                          \
    } while (false)
