#pragma once

// The "Analyze Storage Usage" tab: one folder, an option for hidden entries, a
// run of the storage worker whose folder records feed the storage tree as they
// arrive, and after the run the end-of-run sentence and a line that counts what
// could not be measured. It follows the common run pattern of the tool tabs;
// its run's state is its run object's (StorageRun).

#include "gui/panels/tool_panel.h"
#include "gui/runs/storage_run.h"
#include "gui/widgets/storage_tree.h"

#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTimer;

namespace mervak {

class DirectoryDropLineEdit;
class InlineProgress;
class PrimaryButton;

class AnalyzeStoragePanel : public ToolPanelBase {
    Q_OBJECT
public:
    using WorkerFactory = StorageRun::Factory;
    // Answers the folder chooser: the chosen folder, or empty when cancelled.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& caption)>;

    explicit AnalyzeStoragePanel(QWidget* parent = nullptr);
    ~AnalyzeStoragePanel() override;

    // The run button's slot.
    void start_analysis();
    // The "Browse…" button's slot.
    void browse_path();

    // Tests and the bench put their own worker or chooser in.
    void set_worker_factory(WorkerFactory factory);
    void set_folder_chooser(FolderChooser chooser);

    // The tab's run: the folder it measures and its worker.
    StorageRun& run() override { return run_; }
    const StorageRun& run() const override { return run_; }

    PrimaryButton* analyze_button() const { return analyze_btn_; }
    DirectoryDropLineEdit* path_input() const { return path_input_; }
    QPushButton* browse_button() const { return browse_btn_; }
    QCheckBox* include_hidden_checkbox() const { return include_hidden_checkbox_; }
    QLabel* timing_label() const { return timing_label_; }
    QLabel* skip_summary_label() const { return skip_summary_label_; }
    QWidget* skip_summary_row() const { return skip_summary_row_; }
    StorageTreeWidget* storage_tree() const { return storage_tree_.get(); }
    // "Expand All", "Collapse All", "− 1 Level", "+ 1 Level", in that order.
    const std::array<QPushButton*, 4>& tree_buttons() const { return tree_buttons_; }

protected:
    void show_end_of_run(const QString& sentence) override;
    void clear_cancelled_run() override;
    void after_run(RunOutcome outcome) override;

private:
    void build_ui();
    QWidget* build_target_card();
    QWidget* build_options_card();
    QWidget* build_tree_card();
    // The trimmed path when it names a folder; otherwise warns and gives none.
    std::optional<QString> checked_path();
    // Takes the records waiting in the run's batch and adds them to the tree, a
    // slice per turn of the loop.
    void take_records();
    void add_records();
    void drop_records();
    void on_analysis_finished();
    void show_skip_summary(const QString& summary);

    std::unique_ptr<StorageTreeWidget> storage_tree_;
    PrimaryButton* analyze_btn_ = nullptr;
    InlineProgress* progress_strip_ = nullptr;
    DirectoryDropLineEdit* path_input_ = nullptr;
    QPushButton* browse_btn_ = nullptr;
    QCheckBox* include_hidden_checkbox_ = nullptr;
    QLabel* timing_label_ = nullptr;
    QLabel* skip_summary_label_ = nullptr;
    QWidget* skip_summary_row_ = nullptr;
    std::array<QPushButton*, 4> tree_buttons_{};
    FolderChooser folder_chooser_;
    // The run's records on their way from its worker, and those taken from there,
    // the first `added_` of them in the tree; the run's end waits until every one
    // is.
    std::shared_ptr<AnalyzeStorageWorker::RecordBatch> batch_;
    std::vector<NodeInfo> arrived_;
    std::size_t added_ = 0;
    bool finish_when_added_ = false;
    QTimer* take_timer_ = nullptr;
    QTimer* add_timer_ = nullptr;
    // Last, so that it goes first: its worker never outlives the tab's parts.
    StorageRun run_;
};

} // namespace mervak
