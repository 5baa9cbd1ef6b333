/*
 * Hands out at most one worker per begun run and records what that run analyses. Both start
 * methods go the same way: check that the run is under way and has no worker yet, call the
 * replaceable factory, and store mode and folders only if it returned one. They share started_, so
 * a run that made its duplicates worker gets no compare worker, and the other way round.
 */
#include "gui/runs/compare_run.h"

namespace mervak {

const QString CompareRun::STARTING = QStringLiteral("Starting analysis\u2026");
const QString CompareRun::ANALYZING = QStringLiteral("Analyzing\u2026");

CompareRun::CompareRun()
    : duplicates_([](const QStringList& dirs, bool include_hidden, bool use_ignore_list) {
          return std::make_unique<AnalyzeDuplicatesWorker>(dirs, include_hidden, use_ignore_list);
      }),
      compare_([](const QStringList& first, const QStringList& second, bool show_renamed,
                  bool include_hidden, bool use_ignore_list) {
          // The third argument is fixed at true, so callers of the compare factory have no say in
          // it.
          return std::make_unique<CompareWorker>(first, second, true, show_renamed, include_hidden,
                                                 use_ignore_list);
      }) {}

CompareRun::~CompareRun() {
    // This class's members are destroyed before the base destructor runs, so the worker is waited
    // for here.
    stop_worker_and_wait();
}

void CompareRun::started(Mode mode, const QStringList& first, const QStringList& second) {
    started_ = true;
    mode_ = mode;
    first_ = first;
    second_ = second;
}

std::unique_ptr<AnalyzeDuplicatesWorker> CompareRun::start_find_duplicates(const QStringList& dirs,
                                                                           bool include_hidden,
                                                                           bool use_ignore_list) {
    if (!under_way() || started_) {
        return nullptr;
    }
    std::unique_ptr<AnalyzeDuplicatesWorker> worker =
        duplicates_(dirs, include_hidden, use_ignore_list);
    // When the factory returns null, started_ stays false and the earlier mode and folders remain;
    // the same run may try again.
    if (worker) {
        started(Mode::FIND_DUPLICATES, dirs, {});
    }
    return worker;
}

std::unique_ptr<CompareWorker> CompareRun::start_compare_sets(const QStringList& first,
                                                              const QStringList& second,
                                                              bool show_same_content_different_name,
                                                              bool include_hidden,
                                                              bool use_ignore_list) {
    if (!under_way() || started_) {
        return nullptr;
    }
    std::unique_ptr<CompareWorker> worker =
        compare_(first, second, show_same_content_different_name, include_hidden, use_ignore_list);
    if (worker) {
        started(Mode::COMPARE_SETS, first, second);
    }
    return worker;
}

ToolRun::ErrorWording CompareRun::error_wording() const {
    return {QStringLiteral("Analysis failed"),
            QStringLiteral("An error occurred during analysis.")};
}

} // namespace mervak
