/*
 * Checks the chosen folder, runs the storage analysis on a worker and fills the tree while keeping
 * the window responsive. Records go from the worker's batch through take_records into arrived_,
 * and add_records moves them into the tree in short slices, with added_ marking how far it has
 * come. One timer spaces the pick-ups and the other continues the slices. A successful run
 * finishes only when the result has come and arrived_ is used up, because the skip summary is read
 * from the tree's records.
 */
#include "gui/panels/analyze_storage_panel.h"

#include "gui/dialogs/message_box.h"
#include "gui/panels/panel_helpers.h"
#include "gui/theme/scale.h"
#include "gui/widgets/card.h"
#include "gui/widgets/directory_drop.h"
#include "gui/widgets/inline_progress.h"
#include "gui/widgets/primary_button.h"
#include "gui/workers/analyze_storage_worker.h"
#include "platform/file_system.h"
#include "platform/path_rules.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace mervak {

namespace {

const QString NO_TIMING = QStringLiteral("\u2014");

// Records are added for this long per turn of the loop, then the window paints
// and answers input: a large tree sends tens of thousands at once.
constexpr qint64 ADD_SLICE_MS = 12;

struct TreeButton {
    const char16_t* text;
    const char16_t* description; // accessible name and tooltip
    void (StorageTreeWidget::*action)();
};

// The rows' order is the buttons' order on screen and their index in tree_buttons_, which needs a
// slot for each row.
const TreeButton TREE_BUTTONS[] = {
    {u"Expand All", u"Expand all folders", &StorageTreeWidget::expand_all},
    {u"Collapse All", u"Collapse all folders", &StorageTreeWidget::collapse_all},
    {u"\u2212 1 Level", u"Collapse 1 level", &StorageTreeWidget::contract_one_level},
    {u"+ 1 Level", u"Expand 1 level", &StorageTreeWidget::expand_one_level},
};

} // namespace

// The tree object is made before build_ui runs, since build_tree_card places its view in the card.
AnalyzeStoragePanel::AnalyzeStoragePanel(QWidget* parent)
    : ToolPanelBase(parent), storage_tree_(std::make_unique<StorageTreeWidget>()),
      folder_chooser_([](QWidget* parent_widget, const QString& caption) {
          return QFileDialog::getExistingDirectory(parent_widget, caption, QString());
      }) {
    build_ui();
}

AnalyzeStoragePanel::~AnalyzeStoragePanel() = default;

void AnalyzeStoragePanel::set_worker_factory(WorkerFactory factory) {
    run_.set_factory(std::move(factory));
}

void AnalyzeStoragePanel::set_folder_chooser(FolderChooser chooser) {
    folder_chooser_ = std::move(chooser);
}

void AnalyzeStoragePanel::build_ui() {
    QVBoxLayout* body = body_layout(this);

    auto* cards = new QHBoxLayout();
    cards->setSpacing(14);
    cards->addWidget(build_target_card(), 2);
    cards->addWidget(build_options_card(), 1);
    body->addLayout(cards);

    analyze_btn_ = new PrimaryButton(QStringLiteral("Analyze Storage"));
    body->addWidget(analyze_btn_, 0, Qt::AlignLeft);

    progress_strip_ = new InlineProgress();
    body->addWidget(progress_strip_);

    body->addWidget(build_tree_card(), 1);

    set_progress_strip(progress_strip_);
    set_run_button(analyze_btn_, [this] { start_analysis(); });
    connect(browse_btn_, &QPushButton::clicked, this, [this] { browse_path(); });

    take_timer_ = new QTimer(this);
    // The first records_waiting signal starts the delay and later ones leave it running, so a
    // burst of signals leads to one pick-up instead of one each.
    take_timer_->setSingleShot(true);
    take_timer_->setInterval(AnalyzeStorageWorker::RECORDS_TAKE_DELAY_MS);
    connect(take_timer_, &QTimer::timeout, this, [this] {
        if (run().is_current(run().ticket())) {
            start_guarded([this] { take_records(); });
        }
    });
    add_timer_ = new QTimer(this);
    add_timer_->setSingleShot(true);
    // A zero interval fires on a later turn of the event loop, which gives painting and input
    // their chance between two slices.
    add_timer_->setInterval(0);
    connect(add_timer_, &QTimer::timeout, this, [this] {
        if (run().under_way()) {
            start_guarded([this] { add_records(); });
        }
    });
}

QWidget* AnalyzeStoragePanel::build_target_card() {
    auto* card = new Card(QStringLiteral("Analysis Target"));
    auto* row = new QHBoxLayout();
    row->setSpacing(10);
    auto* label = new QLabel(QStringLiteral("Path"));
    label->setObjectName(QStringLiteral("optionGroupLabel"));
    path_input_ = new DirectoryDropLineEdit();
    browse_btn_ = new QPushButton(QStringLiteral("Browse\u2026"));
    row->addWidget(label);
    row->addWidget(path_input_, 1);
    row->addWidget(browse_btn_);
    card->body()->addLayout(row);
    return card;
}

QWidget* AnalyzeStoragePanel::build_options_card() {
    auto* card = new Card(QStringLiteral("Options"));
    include_hidden_checkbox_ = new QCheckBox(QStringLiteral("Include hidden files"));
    include_hidden_checkbox_->setToolTip(INCLUDE_HIDDEN_TOOLTIP);
    card->body()->addWidget(include_hidden_checkbox_);
    return card;
}

QWidget* AnalyzeStoragePanel::build_tree_card() {
    auto* card = new Card(QStringLiteral("Storage Tree"), true);
    timing_label_ = new QLabel(NO_TIMING);
    timing_label_->setObjectName(QStringLiteral("resultsTiming"));
    // Plain text keeps Qt from guessing the format and rendering a sentence that looks like markup
    // as rich text.
    timing_label_->setTextFormat(Qt::PlainText);
    card->header_layout()->addWidget(timing_label_, 0, Qt::AlignVCenter);

    skip_summary_row_ = new QWidget();
    auto* skip_row = new QHBoxLayout(skip_summary_row_);
    skip_row->setContentsMargins(18, 10, 18, 0);
    skip_summary_label_ = new QLabel();
    skip_summary_label_->setObjectName(QStringLiteral("resultsSummary"));
    skip_summary_label_->setTextFormat(Qt::PlainText);
    skip_summary_label_->setWordWrap(true);
    skip_row->addWidget(skip_summary_label_);
    // The row is hidden along with its label because its margins would otherwise leave an empty
    // gap above the buttons.
    skip_summary_row_->hide();
    skip_summary_label_->hide();
    card->body()->addWidget(skip_summary_row_);

    auto* controls = new QHBoxLayout();
    controls->setContentsMargins(18, 12, 18, 12);
    controls->setSpacing(8);
    for (std::size_t i = 0; i < std::size(TREE_BUTTONS); ++i) {
        const TreeButton& entry = TREE_BUTTONS[i];
        auto* button = new QPushButton(QString::fromUtf16(entry.text));
        const QString description = QString::fromUtf16(entry.description);
        button->setAccessibleName(description);
        button->setToolTip(description);
        const auto action = entry.action;
        connect(button, &QPushButton::clicked, this,
                [this, action] { (storage_tree_.get()->*action)(); });
        controls->addWidget(button);
        tree_buttons_[i] = button;
    }
    controls->addStretch();
    auto* legend = new QLabel(storage_tree::SHARE_LEGEND + QStringLiteral(". ") +
                              storage_tree::COUNT_LEGEND + QStringLiteral("."));
    legend->setObjectName(QStringLiteral("shareLegend"));
    legend->setWordWrap(true);
    legend->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controls->addWidget(legend, 1);
    card->body()->addLayout(controls);

    QTreeWidget* view = storage_tree_->get_tree_widget();
    set_scaled_minimum_height(view, 150);
    card->body()->addWidget(view, 1);
    return card;
}

void AnalyzeStoragePanel::browse_path() {
    const QString chosen = folder_chooser_(this, QStringLiteral("Select Directory to Analyze"));
    // An empty answer means that the dialog was cancelled, and the path already typed stays.
    if (!chosen.isEmpty()) {
        path_input_->setText(chosen);
    }
}

std::optional<QString> AnalyzeStoragePanel::checked_path() {
    const QString path = path_input_->text().trimmed();
    if (path.isEmpty()) {
        show_warning(this, QStringLiteral("No path selected"),
                     QStringLiteral("Please enter or select a path to analyze."));
        return std::nullopt;
    }
    if (!typed_folder_is_usable(this, path)) {
        return std::nullopt;
    }
    platform::Status st;
    std::error_code ec;
    // The system's path functions stop at a null character, so "data", a null and "x" would be
    // looked up as "data" and could pass as a different folder. Such text skips the lookup, which
    // leaves ec unset; the branch below therefore tests for the null again before it reads ec.
    const bool found =
        !path.contains(QChar(u'\0')) && platform::fs().status(to_native_path(path), true, st, ec);
    if (!found) {
        if (path.contains(QChar(u'\0')) || platform::is_missing_path_error(ec)) {
            show_warning(this, QStringLiteral("Invalid path"),
                         QStringLiteral("The path does not exist."), path);
        } else {
            // Something is there, but the system would not say what.
            show_warning(this, QStringLiteral("Invalid path"),
                         QStringLiteral("The path cannot be read."),
                         path + QStringLiteral("\n\n") + QString::fromStdString(ec.message()));
        }
        return std::nullopt;
    }
    if (st.type != platform::EntryType::Directory) {
        show_warning(this, QStringLiteral("Invalid path"),
                     QStringLiteral("The path is not a directory."), path);
        return std::nullopt;
    }
    return path;
}

void AnalyzeStoragePanel::start_analysis() {
    if (run_blocked_by_other_tab()) {
        return;
    }
    const std::optional<QString> path = checked_path();
    if (!path) {
        return;
    }
    // Read once, so the worker and the tree get the same setting.
    const bool include_hidden = include_hidden_checkbox_->isChecked();
    begin_run();
    // Records left from an earlier run must go before the tree is cleared, or a pending slice
    // could add them to the new run's tree.
    drop_records();
    storage_tree_->clear_tree();
    show_skip_summary(QString());
    storage_tree_->include_hidden = include_hidden;
    timing_label_->setText(NO_TIMING);
    AnalyzeStorageWorker* worker = adopt_worker(run_.start(*path, include_hidden));
    batch_ = worker->batch_records();
    // This and the result handler are connected before start_worker, so no early signal is missed.
    on_worker(worker, &AnalyzeStorageWorker::records_waiting, [this] {
        if (!take_timer_->isActive()) {
            take_timer_->start();
        }
    });
    // The last records may still be waiting for the pick-up delay, so they are taken first. If
    // 5,000 are waiting and the first slice stops at 640, 640 < 5,000 holds and the last slice
    // finishes the run. If all fit into one slice, add_records has already reset both sides to 0
    // and the run finishes at once.
    on_result(worker, [this](const QVariant&) {
        take_records();
        if (added_ < arrived_.size()) {
            finish_when_added_ = true;
        } else {
            on_analysis_finished();
        }
    });
    progress_strip_->start(StorageRun::COUNTING);
    start_worker();
}

void AnalyzeStoragePanel::take_records() {
    take_timer_->stop();
    std::vector<NodeInfo> taken = batch_ ? batch_->take() : std::vector<NodeInfo>();
    if (taken.empty()) {
        return;
    }
    // An empty list takes over the whole vector without moving single records. Otherwise the new
    // ones go to the end, which keeps added_ pointing at the next record to add.
    if (arrived_.empty()) {
        arrived_ = std::move(taken);
    } else {
        arrived_.insert(arrived_.end(), std::make_move_iterator(taken.begin()),
                        std::make_move_iterator(taken.end()));
    }
    // An active timer means that a slice is already due and will reach the new records; otherwise
    // the first slice runs now.
    if (!add_timer_->isActive()) {
        add_records();
    }
}

void AnalyzeStoragePanel::add_records() {
    QElapsedTimer slice;
    slice.start();
    while (added_ < arrived_.size()) {
        storage_tree_->add_node(arrived_[added_]);
        ++added_;
        // The clock is read only at multiples of 64, to keep its cost off each record. At 128
        // records and 13 ms the slice ends; at 128 and 5 ms it goes on to at least 192.
        if (added_ % 64 == 0 && slice.elapsed() >= ADD_SLICE_MS) {
            break;
        }
    }
    if (added_ < arrived_.size()) {
        add_timer_->start();
        return;
    }
    // The list is emptied only once all of it is in the tree, and added_ goes back to 0 with it
    // because it is an index into that list.
    arrived_.clear();
    added_ = 0;
    if (finish_when_added_) {
        finish_when_added_ = false;
        on_analysis_finished();
    }
}

// Returns the hand-over to its idle state: with both timers stopped, no pending pick-up or slice
// can run against the emptied list.
void AnalyzeStoragePanel::drop_records() {
    take_timer_->stop();
    add_timer_->stop();
    batch_.reset();
    arrived_.clear();
    added_ = 0;
    finish_when_added_ = false;
}

void AnalyzeStoragePanel::on_analysis_finished() {
    show_skip_summary(StorageRun::skip_summary(storage_tree_->records()));
    finish();
}

void AnalyzeStoragePanel::show_end_of_run(const QString& sentence) {
    timing_label_->setText(sentence);
}

void AnalyzeStoragePanel::clear_cancelled_run() {
    // A partial tree would show its sizes and shares as if they were totals.
    drop_records();
    storage_tree_->clear_tree();
    show_skip_summary(QString());
}

// The outcome is not looked at, since the same steps suit each one: after drop_records has run, as
// for a cancelled run, there is no batch and no list, and nothing is added.
void AnalyzeStoragePanel::after_run(RunOutcome) {
    // A failed run shows what arrived before its failure, as it came.
    if (batch_) {
        for (NodeInfo& node : batch_->take()) {
            arrived_.push_back(std::move(node));
        }
    }
    // Continues from added_ without slices, so nothing enters the tree twice: with 640 of 1,000
    // added, it adds indexes 640 to 999 in one go.
    for (; added_ < arrived_.size(); ++added_) {
        storage_tree_->add_node(arrived_[added_]);
    }
    drop_records();
    storage_tree_->finish_population();
}

void AnalyzeStoragePanel::show_skip_summary(const QString& summary) {
    skip_summary_label_->setText(summary);
    const bool shown = !summary.isEmpty();
    skip_summary_label_->setVisible(shown);
    skip_summary_row_->setVisible(shown);
}

} // namespace mervak
