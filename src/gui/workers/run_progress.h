#pragma once

// The one 0-100 percent scale of a run, in named stages, that never goes back.

#include <cstdint>
#include <functional>

namespace mervak {

enum class Stage { FIND, READ, COMPARE, ACT, PROCESS };

struct StageSpan {
    int start;
    int end;
};

constexpr StageSpan span_of(Stage s) {
    switch (s) {
    case Stage::FIND:
        return {0, 10};
    case Stage::READ:
        return {10, 30};
    case Stage::COMPARE:
        return {30, 80};
    case Stage::ACT:
        return {80, 100};
    case Stage::PROCESS:
        return {10, 100};
    }
    return {0, 100};
}

inline constexpr int PERCENT_MAX = 100;

class RunProgress {
public:
    explicit RunProgress(std::function<void(int)> emit) : emit_(std::move(emit)) {}

    void enter(Stage stage) { advance_to(span_of(stage).start); }
    void report(Stage stage, std::int64_t done, std::int64_t total);
    void complete(Stage stage) { advance_to(span_of(stage).end); }
    void finish() { advance_to(PERCENT_MAX); }

    int last_percent() const { return last_percent_; }

private:
    void advance_to(int percent);

    std::function<void(int)> emit_;
    int last_percent_ = 0;
};

} // namespace mervak
