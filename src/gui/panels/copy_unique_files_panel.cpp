#include "gui/panels/copy_unique_files_panel.h"

#include "gui/dialogs/message_box.h"
#include "gui/dialogs/select_copy_files_dialog.h"
#include "gui/panels/panel_helpers.h"
#include "gui/theme/scale.h"
#include "gui/widgets/card.h"
#include "gui/widgets/directory_drop.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/hint_line.h"
#include "gui/widgets/inline_progress.h"
#include "gui/widgets/plain_text.h"
#include "gui/widgets/primary_button.h"
#include "platform/file_system.h"
#include "platform/path_rules.h"

#include <QCheckBox>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.panels.copy_unique_files_panel")

const QString NOTHING_TO_COPY = QStringLiteral("Nothing to copy");
const QString LOOP_WARNING =
    QStringLiteral("\n\nThis could cause infinite loops. Please choose a different target "
                   "directory.");

// What the chooser shows is made where the sets are found, not on the window thread.
CopyUniqueFilesPanel::AnalysisWorkerFactory
with_rows_for_the_chooser(CopyUniqueFilesPanel::AnalysisWorkerFactory analysis) {
    return [analysis = std::move(analysis)](const CopyParams& params) {
        std::unique_ptr<AnalyzeSourceDuplicatesWorker> worker = analysis(params);
        if (worker) {
            worker->set_rows_maker([](const DuplicateSets& sets) {
                return QVariant::fromValue(DuplicateSetsModel::prepare(sets));
            });
        }
        return worker;
    };
}

} // namespace

CopyUniqueFilesPanel::CopyUniqueFilesPanel(QWidget* parent)
    : ToolPanelBase(parent), folder_chooser_([](QWidget* parent_widget, const QString& caption) {
          return QFileDialog::getExistingDirectory(parent_widget, caption, QString(),
                                                   QFileDialog::ShowDirsOnly |
                                                       QFileDialog::DontResolveSymlinks);
      }) {
    set_analysis_worker_factory(CopyRun::Factories::real().analysis);
    build_ui();
}

// The run object stops and waits for a running worker before its locks go.
CopyUniqueFilesPanel::~CopyUniqueFilesPanel() = default;

void CopyUniqueFilesPanel::set_analysis_worker_factory(AnalysisWorkerFactory factory) {
    CopyRun::Factories factories = run_.factories();
    factories.analysis = with_rows_for_the_chooser(std::move(factory));
    run_.set_factories(std::move(factories));
}

void CopyUniqueFilesPanel::set_copy_worker_factory(CopyWorkerFactory factory) {
    CopyRun::Factories factories = run_.factories();
    factories.copy = std::move(factory);
    run_.set_factories(std::move(factories));
}

void CopyUniqueFilesPanel::set_folder_chooser(FolderChooser chooser) {
    folder_chooser_ = std::move(chooser);
}

// --- layout ---

void CopyUniqueFilesPanel::build_ui() {
    QVBoxLayout* body = body_layout(this);
    body->addWidget(new HintLine(CONTENT_HINT));

    auto* sets_row = new QHBoxLayout();
    sets_row->setSpacing(14);
    sets_row->addWidget(build_source_card());
    sets_row->addWidget(build_skip_card());
    body->addLayout(sets_row);
    stack_when_narrow(sets_row);

    body->addWidget(build_output_card());
    body->addWidget(build_options_card());

    copy_btn_ = new PrimaryButton(QStringLiteral("Copy Unique Files"));
    body->addWidget(copy_btn_, 0, Qt::AlignLeft);

    // Hidden again when a run ends: the Operation Log keeps the run's story.
    progress_strip_ = new InlineProgress(nullptr, false);
    body->addWidget(progress_strip_);
    set_progress_strip(progress_strip_);
    set_run_button(copy_btn_, [this] { start_copy_operation(); });

    body->addWidget(make_operation_log_card(log_display_), 1);
}

Card* CopyUniqueFilesPanel::build_source_card() {
    auto* card = new Card(QStringLiteral("Copy Files From"));
    source_selector_ = new DirectorySelector();
    card->body()->addWidget(source_selector_);
    return card;
}

Card* CopyUniqueFilesPanel::build_skip_card() {
    auto* card = new Card(QStringLiteral("Compare Against (Reference)"));
    dest_selector_ = new DirectorySelector();
    card->body()->addWidget(dest_selector_);
    return card;
}

Card* CopyUniqueFilesPanel::build_output_card() {
    auto* card = new Card(QStringLiteral("Copy To"));
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    output_path_ = new DirectoryDropLineEdit();
    browse_btn_ = new QPushButton(QStringLiteral("Browse\u2026"));
    connect(browse_btn_, &QPushButton::clicked, this, [this] { browse_output_directory(); });
    row->addWidget(output_path_, 1);
    row->addWidget(browse_btn_);
    card->body()->addLayout(row);
    return card;
}

QVBoxLayout* CopyUniqueFilesPanel::option_column(const QString& title,
                                                 const QList<QWidget*>& widgets) {
    auto* column = new QVBoxLayout();
    column->setSpacing(12);
    auto* label = new QLabel(title);
    label->setObjectName(QStringLiteral("optionGroupLabel"));
    column->addWidget(label);
    for (QWidget* widget : widgets) {
        column->addWidget(widget);
    }
    column->addStretch();
    return column;
}

Card* CopyUniqueFilesPanel::build_options_card() {
    auto* card = new Card(QStringLiteral("Copy Options"));
    keep_structure_radio_ = new QRadioButton(QStringLiteral("Keep original directory structure"));
    keep_structure_radio_->setToolTip(
        QStringLiteral("Preserve the folder hierarchy from the directories being copied"));
    keep_structure_radio_->setChecked(true);
    squash_radio_ = new QRadioButton(QStringLiteral("Flatten all files into one directory"));
    squash_radio_->setToolTip(
        QStringLiteral("Copy all files directly into the target directory without "
                       "subdirectories.\nFiles with duplicate names will be renamed "
                       "automatically."));
    const ScanFilterBoxes filters = make_scan_filter_boxes();
    include_hidden_checkbox_ = filters.include_hidden;
    use_ignore_list_checkbox_ = filters.use_ignore_list;

    // The radio buttons exclude each other through their one parent, the card.
    auto* row = new QHBoxLayout();
    row->setSpacing(20);
    row->addLayout(option_column(QStringLiteral("Directory Structure"),
                                 {keep_structure_radio_, squash_radio_}),
                   1);
    row->addLayout(option_column(QStringLiteral("Filters"),
                                 {include_hidden_checkbox_, use_ignore_list_checkbox_}),
                   1);
    card->body()->addLayout(row);
    return card;
}

void CopyUniqueFilesPanel::browse_output_directory() {
    const QString chosen = folder_chooser_(this, QStringLiteral("Select 'Copy To' Directory"));
    if (!chosen.isEmpty()) {
        output_path_->setText(chosen);
    }
}

QStringList CopyUniqueFilesPanel::log_lines() const {
    return plain_lines(log_display_);
}

void CopyUniqueFilesPanel::log(const QString& line) {
    append_log_line(log_display_, line);
}

// --- the checks before a run ---

void CopyUniqueFilesPanel::start_copy_operation() {
    if (run_blocked_by_other_tab()) {
        return;
    }
    const QStringList source_dirs = source_selector_->get_directories();
    const QStringList dest_dirs = dest_selector_->get_directories();
    const QString output_dir = output_path_->text().trimmed();
    if (!validate_inputs(source_dirs, dest_dirs, output_dir)) {
        return;
    }
    if (!typed_folder_is_usable(this, output_dir)) {
        return;
    }
    // Folders may nest inside the reference set: it is only read.
    if (!directories_pass_checks(
            this, {DirectoryGroup{QStringLiteral("the Copy Files From set"), source_dirs},
                   DirectoryGroup{QStringLiteral("the Compare Against set"), dest_dirs, false}})) {
        return;
    }
    const auto [collides, message] = check_source_output_overlap(source_dirs, output_dir);
    if (collides) {
        show_warning(this, QStringLiteral("Overlapping folders"),
                     QStringLiteral("Copy To overlaps a source folder."), message);
        return;
    }
    if (!ensure_output_directory(output_dir)) {
        return;
    }
    CopyParams params;
    params.source_dirs = source_dirs;
    params.dest_dirs = dest_dirs;
    params.output_dir = output_dir;
    params.keep_structure = keep_structure_radio_->isChecked();
    params.include_hidden = include_hidden_checkbox_->isChecked();
    params.use_ignore_list = use_ignore_list_checkbox_->isChecked();
    if (!ask_question(this, QStringLiteral("Confirm Copy"), QStringLiteral("Copy unique files?"),
                      confirmation_body(params))) {
        return;
    }

    begin_run();
    log_display_->clear();
    log(CopyRun::ANALYZING);
    progress_strip_->start(CopyRun::ANALYZING);
    run_.start(params);
}

bool CopyUniqueFilesPanel::validate_inputs(const QStringList& source_dirs,
                                           const QStringList& dest_dirs,
                                           const QString& output_dir) {
    QString heading;
    if (source_dirs.isEmpty()) {
        heading = QStringLiteral("Please select directories to copy files from.");
    } else if (dest_dirs.isEmpty()) {
        heading = QStringLiteral("Please select the directories to check for existing files.");
    } else if (output_dir.isEmpty()) {
        heading = QStringLiteral("Please select a directory to copy files to.");
    } else {
        return true;
    }
    show_warning(this, NOTHING_TO_COPY, heading);
    return false;
}

std::pair<bool, QString> CopyUniqueFilesPanel::check_source_output_overlap(
    const QStringList& source_dirs, const QString& output_dir, const FolderPathRules& rules) {
    QString output;
    try {
        output = rules.resolve(output_dir);
    } catch (const std::exception& e) {
        // A Copy To the system will not resolve collides with nothing; the copy
        // itself then reports what it cannot do.
        qCInfo(lc, "Copy To not resolved for the overlap check: %s", e.what());
        return {false, QString()};
    }
    for (const QString& source_dir : source_dirs) {
        try {
            const QString source = rules.resolve(source_dir);
            if (std::optional<QString> message =
                    describe_path_collision(output, source, *rules.rules)) {
                return {true, *message};
            }
        } catch (const std::exception& e) {
            qCInfo(lc, "Source folder not resolved for the overlap check: %s", e.what());
        }
    }
    return {false, QString()};
}

std::optional<QString> CopyUniqueFilesPanel::describe_path_collision(const QString& output_path,
                                                                     const QString& source_path,
                                                                     const PathRules& rules) {
    const QString output = rules.normal_form(output_path);
    const QString source = rules.normal_form(source_path);
    if (same_folder(output, source, rules)) {
        return QStringLiteral("Copy To directory cannot be the same as a Copy Files From "
                              "directory:\n\n") +
               source + LOOP_WARNING;
    }
    if (lies_inside(output, source, rules)) {
        return QStringLiteral("Copy To directory is inside a Copy Files From directory:\n\nCopy "
                              "To: ") +
               output + QStringLiteral("\nInside: ") + source + LOOP_WARNING;
    }
    if (lies_inside(source, output, rules)) {
        return QStringLiteral("A Copy Files From directory is inside the Copy To directory:\n\n"
                              "Copy Files From: ") +
               source + QStringLiteral("\nInside Copy To: ") + output + LOOP_WARNING;
    }
    return std::nullopt;
}

bool CopyUniqueFilesPanel::ensure_output_directory(const QString& output_dir) {
    const std::filesystem::path native = to_native_path(output_dir);
    platform::Status status;
    std::error_code ec;
    if (platform::fs().status(native, true, status, ec)) {
        if (status.type == platform::EntryType::Directory) {
            return true;
        }
        // Every copy into a file would fail one by one: refuse before the run.
        show_warning(this, QStringLiteral("Not a Folder"),
                     QStringLiteral("Copy To names a file, not a folder."),
                     output_dir + QStringLiteral("\n\nPlease choose a folder to copy files to."));
        return false;
    }
    if (!ask_question(this, QStringLiteral("Create Directory"),
                      QStringLiteral("The Copy To directory does not exist"),
                      output_dir + QStringLiteral("\n\nDo you want to create it?"))) {
        return false;
    }
    std::error_code create_error;
    if (!platform::fs().create_directories(native, create_error)) {
        show_warning(this, QStringLiteral("Could not create directory"),
                     QStringLiteral("Failed to create the Copy To directory."),
                     QString::fromStdString(create_error.message()));
        return false;
    }
    return true;
}

QString CopyUniqueFilesPanel::confirmation_body(const CopyParams& params) {
    const QString layout = params.keep_structure
                               ? QStringLiteral("with the original directory structure preserved")
                               : QStringLiteral("flattened into one directory");
    return QStringLiteral("Copy files from:\n") + params.source_dirs.join(QStringLiteral(", ")) +
           QStringLiteral("\n\nSkip files already in:\n") +
           params.dest_dirs.join(QStringLiteral(", ")) + QStringLiteral("\n\nCopy to:\n") +
           params.output_dir + QStringLiteral("\n\nFiles will be copied ") + layout +
           QStringLiteral(".");
}

// --- what the run tells the tab ---

void CopyUniqueFilesPanel::log_skips(const SkipCounts& skips) {
    mervak::log_skips(log_display_, skips);
}

void CopyUniqueFilesPanel::show_stage(BaseWorker& worker) {
    watch_worker(&worker);
    on_result(&worker, [this](const QVariant& result) { run_.stage_finished(result); });
    start_worker();
}

void CopyUniqueFilesPanel::ask_chooser() {
    ask_user<SelectCopyFilesDialog>(
        [this] {
            return new SelectCopyFilesDialog(run_.sets_to_choose(), this,
                                             run_.chooser_rows().value<PreparedSets>());
        },
        [this](SelectCopyFilesDialog& chooser, int answer) {
            run_.chosen({answer == QDialog::Accepted, chooser.get_selected_files()});
        });
}

void CopyUniqueFilesPanel::log_error_line(const QString& message) {
    log(QStringLiteral("ERROR: ") + message);
}

} // namespace mervak
