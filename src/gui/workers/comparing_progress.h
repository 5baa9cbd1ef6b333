#pragma once

// The "Comparing" line of the analysis workers. The grouping calls back once per
// file; a line goes out with the first call, with the last, and whenever the
// percent of the comparing stage rises, so that a large run does not flood the
// window with thousands of queued texts that nobody can read.

#include "data_types/file.h"
#include "gui/workers/run_progress.h"
#include "utils/text_format.h"

#include <QString>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace mervak {

inline QString comparing_text(std::int64_t done, std::int64_t total) {
    return QStringLiteral("Comparing ") + group_thousands(done) + QStringLiteral(" / ") +
           group_thousands(total) + QStringLiteral(" candidate files\u2026");
}

class ComparingLines {
public:
    // Whether the call for `done` of `total` shows its line, given the percent the
    // run has reached before this call.
    bool due(std::int64_t done, std::int64_t total, int last_percent) {
        const bool first = first_;
        first_ = false;
        return first || done >= total || percent_for(done, total) > last_percent;
    }

private:
    // The percent a report on the comparing stage gives (same arithmetic).
    static int percent_for(std::int64_t done, std::int64_t total) {
        const StageSpan s = span_of(Stage::COMPARE);
        if (total <= 0) {
            return s.end;
        }
        const double fraction =
            std::min(static_cast<double>(done) / static_cast<double>(total), 1.0);
        return s.start + static_cast<int>(fraction * static_cast<double>(s.end - s.start));
    }

    bool first_ = true;
};

// What the comparing stage of a run gives back.
struct ComparedFiles {
    ContentGroups groups;
    // Links to files that the run lists under their own path: no second copies,
    // so neither compared nor offered.
    std::vector<File*> links_left_out;
    // Zero-byte files among the input, counted whether or not they were left out.
    std::int64_t empty_files = 0;
};

// The comparing stage that the analysis and move workers share: enters the
// COMPARE span, leaves out links to listed files (and zero-byte files when
// `leave_out_empty`), groups the rest by content, and reports the "Comparing"
// line through `live_status` and the percent through `stages`. `files` is let go
// before the grouping: hand it over when it is not needed after.
ComparedFiles compare_by_content(std::vector<File*> files, bool leave_out_empty,
                                 RunProgress& stages,
                                 const std::function<void(const QString&)>& live_status,
                                 const CancelTest& should_cancel);

} // namespace mervak
