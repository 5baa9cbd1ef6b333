#include "gui/workers/run_progress.h"

#include <algorithm>

namespace mervak {

void RunProgress::report(Stage stage, std::int64_t done, std::int64_t total) {
    if (total <= 0) {
        complete(stage);
        return;
    }
    // Double division, capped at 1, times the span, truncated: 29/50 of COMPARE is 58.
    const StageSpan s = span_of(stage);
    const double fraction = std::min(static_cast<double>(done) / static_cast<double>(total), 1.0);
    const double product = fraction * static_cast<double>(s.end - s.start);
    advance_to(s.start + static_cast<int>(product));
}

void RunProgress::advance_to(int percent) {
    if (percent > last_percent_) {
        last_percent_ = percent;
        if (emit_) {
            emit_(percent);
        }
    }
}

} // namespace mervak
