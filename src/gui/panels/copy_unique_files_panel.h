#pragma once

// The "Copy Unique Files" tab: copies into one output folder ("Copy To") every
// file of the source folders whose content neither the reference folders nor the
// output folder already hold, one copy per content. A run has two worker stages
// on the tab's one worker slot: the source analysis, then, after the copy chooser
// when the sources hold several copies of a content, the copy itself. The tab's
// Operation Log tells the run; it follows the common run pattern of the tool tabs.
// The order of the stages, their workers, the copy list and the wording are the
// run's (CopyRun, without widgets); the tab shows what the run tells it (a
// CopyRun::Display): the Operation Log, a stage's worker, the chooser, the end.
//
// Names: "dest" (dest_selector, dest_dirs) is the reference set ("Compare
// Against"), kept so because the session memory calls it "copy_destination"; the
// real destination is output_dir ("Copy To").

#include "gui/panels/directory_checks.h"
#include "gui/panels/tool_panel.h"
#include "gui/runs/copy_run.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QCheckBox;
class QLayout;
class QPushButton;
class QRadioButton;
class QTextEdit;
class QVBoxLayout;

namespace mervak {

class Card;
class DirectoryDropLineEdit;
class DirectorySelector;
class InlineProgress;
class PrimaryButton;

class CopyUniqueFilesPanel : public ToolPanelBase, private CopyRun::Display {
    Q_OBJECT
public:
    // How the tab makes its workers (the run's factories).
    using AnalysisWorkerFactory = decltype(CopyRun::Factories::analysis);
    using CopyWorkerFactory = decltype(CopyRun::Factories::copy);
    // Answers the folder dialog: the chosen folder, or empty when cancelled.
    using FolderChooser = std::function<QString(QWidget* parent, const QString& caption)>;

    explicit CopyUniqueFilesPanel(QWidget* parent = nullptr);
    ~CopyUniqueFilesPanel() override;

    // The "Browse…" button's slot.
    void browse_output_directory();
    // The run button's slot: the checks in order, the confirmation, stage 1.
    void start_copy_operation();

    // The first Copy To collision with a source folder, in list order: true and
    // the message, else false and an empty text. Paths are compared resolved.
    static std::pair<bool, QString>
    check_source_output_overlap(const QStringList& source_dirs, const QString& output_dir,
                                const FolderPathRules& rules = FolderPathRules::native());
    // The message for two resolved paths that are the same folder or nest, or none.
    static std::optional<QString>
    describe_path_collision(const QString& output_path, const QString& source_path,
                            const PathRules& rules = PathRules::native());
    // A title over a column of options, the controls at the top.
    static QVBoxLayout* option_column(const QString& title, const QList<QWidget*>& widgets);
    // The body of the "Confirm Copy" question for a run.
    static QString confirmation_body(const CopyParams& params);

    // Tests put their own workers or folder dialog in.
    void set_analysis_worker_factory(AnalysisWorkerFactory factory);
    void set_copy_worker_factory(CopyWorkerFactory factory);
    void set_folder_chooser(FolderChooser chooser);

    // The two folder lists the window fills from and saves to the session memory
    // ("copy_source", "copy_destination").
    DirectorySelector* source_selector() const { return source_selector_; }
    DirectorySelector* dest_selector() const { return dest_selector_; }

    DirectoryDropLineEdit* output_path() const { return output_path_; }
    QPushButton* browse_button() const { return browse_btn_; }
    QRadioButton* keep_structure_radio() const { return keep_structure_radio_; }
    QRadioButton* squash_radio() const { return squash_radio_; }
    QCheckBox* include_hidden_checkbox() const { return include_hidden_checkbox_; }
    QCheckBox* use_ignore_list_checkbox() const { return use_ignore_list_checkbox_; }
    PrimaryButton* copy_button() const { return copy_btn_; }
    QTextEdit* log_display() const { return log_display_; }
    // The Operation Log's lines, oldest first.
    QStringList log_lines() const;

    // The tab's run: its folders and options, stage, locks and copy list.
    CopyRun& run() override { return run_; }
    const CopyRun& run() const override { return run_; }

protected:
    void show_end_of_run(const QString& sentence) override { log(sentence); }
    void log_error_line(const QString& message) override;

private:
    void build_ui();
    Card* build_source_card();
    Card* build_skip_card();
    Card* build_output_card();
    Card* build_options_card();

    bool validate_inputs(const QStringList& source_dirs, const QStringList& dest_dirs,
                         const QString& output_dir);
    bool ensure_output_directory(const QString& output_dir);

    // --- what the run tells the tab (CopyRun::Display) ---
    void log(const QString& line) override;
    void log_skips(const SkipCounts& skips) override;
    void show_stage(BaseWorker& worker) override;
    void ask_chooser() override;
    void end_completed() override { finish(); }
    void end_cancelled() override { on_cancelled(); }
    void end_failed(const QString& message) override { on_error(message); }

    CopyRun run_{*this};
    FolderChooser folder_chooser_;

    DirectorySelector* source_selector_ = nullptr;
    DirectorySelector* dest_selector_ = nullptr;
    DirectoryDropLineEdit* output_path_ = nullptr;
    QPushButton* browse_btn_ = nullptr;
    QRadioButton* keep_structure_radio_ = nullptr;
    QRadioButton* squash_radio_ = nullptr;
    QCheckBox* include_hidden_checkbox_ = nullptr;
    QCheckBox* use_ignore_list_checkbox_ = nullptr;
    PrimaryButton* copy_btn_ = nullptr;
    InlineProgress* progress_strip_ = nullptr;
    QTextEdit* log_display_ = nullptr;
};

} // namespace mervak
