#pragma once

// The "Analyze Duplicates" tab: finds byte-identical files within one set of
// folders, or compares two sets by content, and lists the outcome in the results
// table under a summary line, a skip line and a filter toolbar. It only reads:
// nothing is moved, copied or deleted from here. It follows the common run
// pattern of the tool tabs; its run's state is its run object's (CompareRun).

#include "gui/panels/tool_panel.h"
#include "gui/runs/compare_run.h"
#include "gui/widgets/results_table.h"
#include "gui/workers/analyze_duplicates_worker.h"
#include "gui/workers/compare_worker.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QStackedWidget;

namespace mervak {

class Card;
class DirectorySelector;
class InlineProgress;
class PrimaryButton;

inline const QString COMPARE_EMPTY_HINT =
    QStringLiteral("Select directories and run an analysis to see results.");
inline const QString NO_DUPLICATES_HINT =
    QStringLiteral("No duplicate files were found in the selected directories.");
inline const QString NO_DIFFERENCES_HINT =
    QStringLiteral("No differences were found between the two sets of directories.");
inline const QString SET_COLUMN_DESCRIPTION = QStringLiteral(
    "The SET column numbers each group of identical files, biggest saving first. Files with "
    "the same set number are copies of each other.");
inline const QString FIND_DUPLICATES_BUTTON = QStringLiteral("Analyze Duplicates");
inline const QString COMPARE_SETS_BUTTON = QStringLiteral("Analyze Differences");

// What keeping one copy of a set and removing the others would free: (copies − 1)
// × the first copy's size, a first copy without a size counting 0.
std::int64_t reclaimable_bytes(const QList<DuplicateFileInfo>& file_infos);

// One row per copy, the sets numbered from 1 by reclaimable bytes, largest first
// (equal savings keep the map's order), each set's copies in its own order.
QList<DuplicateResultRow> build_duplicate_rows(const DuplicateSets& sets,
                                               const PathRules& rules = PathRules::native());

// "2,310 files, 4.7 GB scanned · 12 duplicate sets · 31 duplicate files · 1.2 GB in
// extra copies"; `row_count` counts every copy.
QString duplicates_summary(const DuplicateAnalysisResult& result, qsizetype row_count);

// "5,000 files, 9.1 GB scanned · 2 could not be read · 4,200 in both (12 under a
// different name) · 500 first set only (1.1 GB) · 298 second set only (310.5 MB)".
QString comparison_summary(const CompareRunResult& outcome);

class ComparePanel : public ToolPanelBase {
    Q_OBJECT
public:
    using DuplicatesWorkerFactory = CompareRun::DuplicatesFactory;
    using CompareWorkerFactory = CompareRun::CompareFactory;

    explicit ComparePanel(QWidget* parent = nullptr);
    ~ComparePanel() override;

    // The run button's slot: a run in the current mode, or a refusal.
    void start_comparison();
    // The find-duplicates button's toggled signal: `checked` is its new state.
    void on_mode_changed(bool checked);
    // The toolbar's signals: the three filters as they stand now.
    void apply_filters();

    // Tests put their own workers in; the program uses the real ones.
    void set_duplicates_worker_factory(DuplicatesWorkerFactory factory);
    void set_compare_worker_factory(CompareWorkerFactory factory);

    // The tab's run: its mode, folders and worker.
    CompareRun& run() override { return run_; }
    const CompareRun& run() const override { return run_; }

    // The two folder lists the window fills from and saves to the session memory
    // ("compare_first", "compare_second").
    DirectorySelector* dir_selector1() const { return dir_selector1_; }
    DirectorySelector* dir_selector2() const { return dir_selector2_; }

    QRadioButton* mode_find_duplicates() const { return mode_find_duplicates_; }
    QRadioButton* mode_compare_sets() const { return mode_compare_sets_; }
    QCheckBox* show_name_diff_checkbox() const { return show_name_diff_checkbox_; }
    QCheckBox* include_hidden_checkbox() const { return include_hidden_checkbox_; }
    QCheckBox* use_ignore_list_checkbox() const { return use_ignore_list_checkbox_; }
    Card* card_first_set() const { return card_first_set_; }
    Card* card_second_set() const { return card_second_set_; }
    Card* options_card() const { return options_card_; }
    PrimaryButton* compare_button() const { return compare_btn_; }

    QLabel* timing_label() const { return timing_label_; }
    QWidget* summary_block() const { return summary_block_; }
    QLabel* results_summary_label() const { return results_summary_label_; }
    QLabel* skip_summary_label() const { return skip_summary_label_; }
    QWidget* results_toolbar() const { return results_toolbar_; }
    QLineEdit* search_input() const { return search_input_; }
    QComboBox* found_in_filter() const { return found_in_filter_; }
    QCheckBox* hide_empty_checkbox() const { return hide_empty_checkbox_; }
    QLabel* row_count_label() const { return row_count_label_; }
    QStackedWidget* results_stack() const { return results_stack_; }
    QLabel* empty_state() const { return empty_state_; }
    ResultsTable* results_table() const { return results_table_.get(); }

protected:
    void show_end_of_run(const QString& sentence) override;
    void clear_cancelled_run() override;

private:
    void build_ui();
    Card* build_mode_card();
    Card* build_options_card();
    void build_selector_cards();
    Card* build_results_card();
    QWidget* build_results_toolbar();
    void set_name_diff_checkbox_visible(bool visible);

    void start_find_duplicates();
    void start_compare_sets();
    // Begins the run and starts the worker that `make` gets from the run.
    template <typename Make, typename Handler> void run_analysis(Make make, Handler on_done);

    void reset_results();
    void on_duplicates_found(const DuplicateAnalysisResult& result);
    void on_comparison_finished(const CompareRunResult& outcome);
    template <typename Rows>
    void show_results(Rows results, const QString& summary, const SkipCounts& skips,
                      const QString& no_results_hint);
    void show_skip_summary(const SkipCounts& skips);
    void sync_summary_block();
    void show_empty_state(const QString& hint);
    void show_row_count(int visible);

    // Owned by the tab for its whole life; its view is placed in the stack.
    std::unique_ptr<ResultsTable> results_table_;

    QRadioButton* mode_find_duplicates_ = nullptr;
    QRadioButton* mode_compare_sets_ = nullptr;
    QCheckBox* show_name_diff_checkbox_ = nullptr;
    QCheckBox* include_hidden_checkbox_ = nullptr;
    QCheckBox* use_ignore_list_checkbox_ = nullptr;
    Card* options_card_ = nullptr;
    Card* card_first_set_ = nullptr;
    DirectorySelector* dir_selector1_ = nullptr;
    Card* card_second_set_ = nullptr;
    DirectorySelector* dir_selector2_ = nullptr;
    PrimaryButton* compare_btn_ = nullptr;
    InlineProgress* progress_strip_ = nullptr;

    QLabel* timing_label_ = nullptr;
    QWidget* summary_block_ = nullptr;
    QLabel* results_summary_label_ = nullptr;
    QLabel* skip_summary_label_ = nullptr;
    QWidget* results_toolbar_ = nullptr;
    QLineEdit* search_input_ = nullptr;
    QComboBox* found_in_filter_ = nullptr;
    QCheckBox* hide_empty_checkbox_ = nullptr;
    QLabel* row_count_label_ = nullptr;
    QStackedWidget* results_stack_ = nullptr;
    QLabel* empty_state_ = nullptr;
    // Last, so that it goes first: its worker never outlives the tab's parts.
    CompareRun run_;
};

} // namespace mervak
