#pragma once

// One run of the Analyze Duplicates tab, without its widgets: which of the two
// analyses it runs (duplicates within one folder set, or two sets compared by
// content), the folders and options it was started with, its one worker made
// through a replaceable factory, and the words its end is told in. A run reads
// only; it moves, copies and deletes nothing.

#include "gui/runs/tool_run.h"
#include "gui/workers/analyze_duplicates_worker.h"
#include "gui/workers/compare_worker.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace mervak {

class CompareRun : public ToolRun {
public:
    using DuplicatesFactory = std::function<std::unique_ptr<AnalyzeDuplicatesWorker>(
        const QStringList& dirs, bool include_hidden, bool use_ignore_list)>;
    using CompareFactory = std::function<std::unique_ptr<CompareWorker>(
        const QStringList& first, const QStringList& second, bool show_same_content_different_name,
        bool include_hidden, bool use_ignore_list)>;

    enum class Mode {
        FIND_DUPLICATES, // byte-identical files within one folder set
        COMPARE_SETS,    // two folder sets compared by content
    };

    static const QString STARTING;  // "Starting analysis…", the strip's first text
    static const QString ANALYZING; // "Analyzing…", the status bar's first text

    CompareRun();
    ~CompareRun() override;
    // Tests put their own workers in; the program uses the real ones.
    void set_duplicates_factory(DuplicatesFactory factory) { duplicates_ = std::move(factory); }
    void set_compare_factory(CompareFactory factory) { compare_ = std::move(factory); }

    // The worker of the run, once per begun run; none outside a run, after the
    // run's worker was made, or when the factory made none.
    std::unique_ptr<AnalyzeDuplicatesWorker>
    start_find_duplicates(const QStringList& dirs, bool include_hidden, bool use_ignore_list);
    std::unique_ptr<CompareWorker> start_compare_sets(const QStringList& first,
                                                      const QStringList& second,
                                                      bool show_same_content_different_name,
                                                      bool include_hidden, bool use_ignore_list);

    // What the last run that made its worker analysed; none before.
    const std::optional<Mode>& mode() const { return mode_; }
    const QStringList& first_set() const { return first_; }
    // Empty after a run that found duplicates.
    const QStringList& second_set() const { return second_; }

    QString subject() const override { return QStringLiteral("Analysis"); }
    QString cancelled_kept() const override { return QStringLiteral("no results kept"); }
    ErrorWording error_wording() const override;

protected:
    void began() override { started_ = false; }

private:
    // The run's worker has been made, for these folders.
    void started(Mode mode, const QStringList& first, const QStringList& second);

    DuplicatesFactory duplicates_;
    CompareFactory compare_;
    std::optional<Mode> mode_;
    QStringList first_;
    QStringList second_;
    bool started_ = false;
};

} // namespace mervak
