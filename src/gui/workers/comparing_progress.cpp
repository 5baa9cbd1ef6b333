#include "gui/workers/comparing_progress.h"

namespace mervak {

ComparedFiles compare_by_content(std::vector<File*> files, bool leave_out_empty,
                                 RunProgress& stages,
                                 const std::function<void(const QString&)>& live_status,
                                 const CancelTest& should_cancel) {
    stages.enter(Stage::COMPARE);
    ComparedFiles out;
    std::vector<File*> candidates;
    {
        // A link is no second copy of a file the run lists itself: it is left out
        // and its target stands. (Scoped: the grouping needs only the candidates.)
        const std::vector<File*> kept = without_links_to_listed_files(files);
        if (kept.size() != files.size()) {
            // `kept` is `files` in the same order less the links: walked side by side.
            std::size_t next = 0;
            for (File* f : files) {
                if (next < kept.size() && kept[next] == f) {
                    ++next;
                } else {
                    out.links_left_out.push_back(f);
                }
            }
        }
        candidates.reserve(kept.size());
        for (File* f : files) {
            if (f->size && *f->size == 0) {
                ++out.empty_files;
            }
        }
        for (File* f : kept) {
            if (!(leave_out_empty && f->size && *f->size == 0)) {
                candidates.push_back(f);
            }
        }
    }
    std::vector<File*>().swap(files);
    ComparingLines lines;
    auto on_progress = [&](std::int64_t done, std::int64_t total) {
        if (lines.due(done, total, stages.last_percent())) {
            live_status(comparing_text(done, total));
        }
        stages.report(Stage::COMPARE, done, total);
    };
    // Handed over: the grouping lets go of the list once it knows the members.
    out.groups =
        group_files_with_identical_content(std::move(candidates), on_progress, should_cancel);
    return out;
}

} // namespace mervak
