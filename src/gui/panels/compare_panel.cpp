/*
 * Builds the duplicates tab, starts its two kinds of analysis and turns their results into table
 * rows and summary lines. A click on the run button goes through start_comparison to one of two
 * starters, which check the folders and hand run_analysis a way to make the worker and a handler
 * for its result. The handler sets the table's columns for its mode and passes rows, summary and
 * skip counts to show_results. Both modes share one table, one toolbar and one pair of summary
 * labels, so a mode switch or a new run first goes through reset_results. The row building at the
 * top uses no widgets, which lets the duplicates worker call it away from the window thread.
 */
#include "gui/panels/compare_panel.h"

#include "gui/dialogs/message_box.h"
#include "gui/panels/directory_checks.h"
#include "gui/panels/panel_helpers.h"
#include "gui/theme/scale.h"
#include "gui/widgets/card.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/duplicate_set_rules.h"
#include "gui/widgets/hint_line.h"
#include "gui/widgets/inline_progress.h"
#include "gui/widgets/primary_button.h"
#include "gui/widgets/storage_tree.h"
#include "utils/executor.h"
#include "utils/text_format.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSizePolicy>
#include <QStackedWidget>
#include <QTableView>
#include <QThread>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

namespace mervak {

namespace {

// Stands in the timing label until a run ends; reset_results puts it back.
const QString NO_TIMING = QStringLiteral("\u2014");
const QString FOUND_IN_ANY = QStringLiteral("Found in: any");
const QString NO_DIRECTORIES = QStringLiteral("No directories selected");

// Plain text is forced because a QLabel otherwise guesses the format, and text that looks like
// markup would be rendered instead of shown as it is. The label has no parent until the caller
// puts it into a layout.
QLabel* plain_label(const QString& object_name) {
    auto* label = new QLabel();
    label->setObjectName(object_name);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

// --- rows and summaries ---

std::int64_t reclaimable_bytes(const QList<DuplicateFileInfo>& file_infos) {
    // Must come before front(), which needs a non-empty list; the formula would also count minus
    // one extra copies here.
    if (file_infos.isEmpty()) {
        return 0;
    }
    const std::int64_t size = file_infos.front().size.value_or(0);
    // Three copies of 100 bytes give (3 - 1) * 100 = 200. The count is widened and made signed
    // before the subtraction, so the product is worked out in 64 bits.
    return (static_cast<std::int64_t>(file_infos.size()) - 1) * size;
}

// Ranks the sets, gives each one a fixed range of output rows, then fills the ranges, in parallel
// when there are many sets. Because the ranges are settled before the filling begins, the result
// does not depend on how many parts do the work or which ends first.
QList<DuplicateResultRow> build_duplicate_rows(const DuplicateSets& sets, const PathRules& rules) {
    struct Ranked {
        // Points into the caller's sets, so sorting moves small records and copies no file lists.
        // The sets must stay unchanged until the rows are built.
        const QList<DuplicateFileInfo>* files;
        std::int64_t saving;
        qsizetype first_row = 0;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(static_cast<std::size_t>(sets.size()));
    for (const auto& entry : sets) {
        ranked.push_back({&entry.second, reclaimable_bytes(entry.second)});
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const Ranked& a, const Ranked& b) { return a.saving > b.saving; });
    // A running total turns the ranking into row positions: sets of 3, 2 and 4 copies start at
    // rows 0, 3 and 5, and the total becomes 9.
    qsizetype rows = 0;
    for (Ranked& set : ranked) {
        set.first_row = rows;
        rows += set.files->size();
    }
    // The list gets its full size here, and data() is called once, before the parts start. They
    // write through the plain pointer, so none of them can make the list detach or grow while the
    // others are writing.
    QList<DuplicateResultRow> out(rows);
    DuplicateResultRow* const made = out.data();
    // A large result is made in parts side by side, each set's rows in their
    // place. Copies share few folders: each folder's text is made once a part,
    // and the parts' texts of one folder become one afterwards.
    const std::size_t count = ranked.size();
    const auto threads = static_cast<std::size_t>(std::clamp(QThread::idealThreadCount(), 1, 16));
    constexpr std::size_t SETS_PER_PART = 4096;
    // Below 8,192 sets the work stays in one part. From there on each part gets at least 4,096
    // sets: 10,000 sets allow 10,000 / 4,096 = 2 parts, or one if there is a single thread.
    const std::size_t parts =
        count < 2 * SETS_PER_PART ? 1 : std::min(threads, count / SETS_PER_PART);
    // The end of a part is the start of the next, so integer rounding leaves no gap and no
    // overlap: 10,000 sets in 3 parts split at 0, 3,333, 6,666 and 10,000. With no sets the single
    // part runs from 0 to 0 and does nothing.
    const auto first_of = [&](std::size_t part) { return count * part / parts; };
    // One map for each part, so the parts need no lock. The keys are views that own no characters;
    // the text they look at has to outlive the maps.
    std::vector<QHash<QStringView, QString>> locations(parts);
    run_parts(parts, threads, [&](std::size_t part) {
        QHash<QStringView, QString>& known_here = locations[part];
        for (std::size_t at = first_of(part); at < first_of(part + 1); ++at) {
            const Ranked& set = ranked[at];
            // Taken from the place in the whole ranking, not within the part, so the numbering
            // runs on across part borders.
            const auto number = static_cast<std::int64_t>(at) + 1;
            const auto copies = static_cast<std::int64_t>(set.files->size());
            DuplicateResultRow* row = made + set.first_row;
            for (const DuplicateFileInfo& info : *set.files) {
                // A path in the walker's form is cut at its last separator; any
                // other text is taken apart by the rules.
                if (const std::optional<QStringView> folder =
                        plain_parent_folder(info.path, rules)) {
                    // Without a separator lastIndexOf gives -1, and mid(0) then keeps the whole
                    // text.
                    row->filename = info.path.mid(info.path.lastIndexOf(rules.separator()) + 1);
                    auto known = known_here.constFind(*folder);
                    if (known == known_here.constEnd()) {
                        // The folder's text is copied out of the path once; later rows of the same
                        // folder take the stored string, which shares its characters instead of
                        // allocating again.
                        known = known_here.insert(*folder, folder->toString());
                    }
                    row->location = *known;
                } else {
                    row->filename = rules.name(info.path);
                    row->location = location_of(info.path, rules);
                }
                row->set = number;
                row->copies = copies;
                row->size = info.size;
                row->modified = info.modified;
                row->set_path(info.path);
                ++row;
            }
        }
    });
    // Up to here each part made its own text for a folder, so one folder may have as many equal
    // strings as there are parts. A single part has nothing to merge.
    if (parts > 1) {
        // The first part's text of each folder stands for every part's: a
        // later part's text, known by where its characters lie, gives way to it.
        QHash<QStringView, QString>& first = locations[0];
        // Keyed by the address of the characters, so the pass over the rows can look up a pointer
        // instead of hashing and comparing folder names. The entry of part 0 stays empty.
        std::vector<QHash<const QChar*, QString>> instead(parts);
        // Runs on the calling thread between the two parallel passes, since it adds to the first
        // part's map. The second pass then just reads what was collected here.
        for (std::size_t part = 1; part < parts; ++part) {
            for (auto it = locations[part].cbegin(); it != locations[part].cend(); ++it) {
                auto kept = first.constFind(it.key());
                if (kept == first.constEnd()) {
                    // A folder the first part never met is added with this part's text, which then
                    // stands for the later parts too: if a folder occurs in parts 1 and 2 but not
                    // in 0, part 2's rows change to part 1's string. The key looks at the
                    // characters of the value stored beside it, not at a path.
                    kept = first.insert(QStringView(it.value()), it.value());
                } else {
                    instead[part].insert(it.value().constData(), kept.value());
                }
            }
        }
        run_parts(parts - 1, threads, [&](std::size_t index) {
            // Part 0 is left out, as its texts are the ones kept; index 0 therefore means part 1.
            const std::size_t part = index + 1;
            const QHash<const QChar*, QString>& replace = instead[part];
            if (replace.isEmpty()) {
                return;
            }
            const qsizetype from = ranked[first_of(part)].first_row;
            // The last part ends at the total row count, because first_of(parts) equals the number
            // of sets and would index past the end of the ranking.
            const qsizetype to = part + 1 < parts ? ranked[first_of(part + 1)].first_row : rows;
            for (qsizetype at = from; at < to; ++at) {
                DuplicateResultRow& row = made[at];
                // A location that came from location_of, or whose text was kept, is not in the map
                // and stays as it is. The maps in `locations` still hold every replaced text, so
                // its address cannot have been given to another string in the meantime.
                if (const auto it = replace.constFind(row.location.own().constData());
                    it != replace.constEnd()) {
                    row.share_location(RowLocation(it.value()));
                }
            }
        });
    }
    return out;
}

QString duplicates_summary(const DuplicateAnalysisResult& result, qsizetype row_count) {
    // Summed with the same function that ranks the sets, so the total agrees with the savings
    // behind the set numbers.
    std::int64_t extra = 0;
    for (const auto& entry : result.duplicates_by_hash) {
        extra += reclaimable_bytes(entry.second);
    }
    const QString dot = QStringLiteral(" \u00b7 ");
    return group_thousands(result.files_scanned) + QStringLiteral(" files, ") +
           format_size(result.bytes_scanned) + QStringLiteral(" scanned") + dot +
           group_thousands(static_cast<std::int64_t>(result.duplicates_by_hash.size())) +
           QStringLiteral(" duplicate sets") + dot + group_thousands(row_count) +
           QStringLiteral(" duplicate files") + dot + format_size(extra) +
           QStringLiteral(" in extra copies");
}

QString comparison_summary(const CompareRunResult& outcome) {
    const CompareSummary& s = outcome.summary;
    const QString dot = QStringLiteral(" \u00b7 ");
    // Stays empty when every file could be read, and brings its own leading dot, so the sentence
    // closes up without a stray separator.
    QString unreadable;
    if (s.files_unreadable != 0) {
        unreadable =
            dot + group_thousands(s.files_unreadable) + QStringLiteral(" could not be read");
    }
    // Counted from the result rows, while the other figures come from the worker's summary.
    const auto renamed = std::count_if(
        outcome.results.cbegin(), outcome.results.cend(), [](const CompareResultRow& row) {
            return row.found_in == CompareWorker::FOUND_IN_BOTH_RENAMED;
        });
    QString different_name;
    if (renamed != 0) {
        different_name = QStringLiteral(" (") + group_thousands(renamed) +
                         QStringLiteral(" under a different name)");
    }
    return group_thousands(s.files_scanned) + QStringLiteral(" files, ") +
           format_size(s.bytes_scanned) + QStringLiteral(" scanned") + unreadable + dot +
           group_thousands(s.files_in_both) + QStringLiteral(" in both") + different_name + dot +
           group_thousands(s.files_only_in_first) + QStringLiteral(" first set only (") +
           format_size(s.bytes_only_in_first) + QStringLiteral(")") + dot +
           group_thousands(s.files_only_in_second) + QStringLiteral(" second set only (") +
           format_size(s.bytes_only_in_second) + QStringLiteral(")");
}

// --- the tab ---

ComparePanel::ComparePanel(QWidget* parent)
    : ToolPanelBase(parent), results_table_(std::make_unique<ResultsTable>()) {
    // The results table already exists at this point, made in the initialiser list;
    // build_results_card places its widget and the toolbar connects to its model.
    build_ui();
}

ComparePanel::~ComparePanel() = default;

void ComparePanel::set_duplicates_worker_factory(DuplicatesWorkerFactory factory) {
    run_.set_duplicates_factory(std::move(factory));
}

void ComparePanel::set_compare_worker_factory(CompareWorkerFactory factory) {
    run_.set_compare_factory(std::move(factory));
}

// Some handlers connected along the way use widgets that are made in later steps: on_mode_changed,
// for one, needs the run button and the found-in filter. No step may therefore set off a mode
// switch or a filter before the last card is built.
void ComparePanel::build_ui() {
    QVBoxLayout* body = body_layout(this);
    body->addWidget(new HintLine(CONTENT_HINT));

    auto* settings_row = new QHBoxLayout();
    settings_row->setSpacing(14);
    settings_row->addWidget(build_mode_card());
    settings_row->addWidget(build_options_card());
    body->addLayout(settings_row);
    stack_when_narrow(settings_row);

    build_selector_cards();
    auto* selectors_row = new QHBoxLayout();
    selectors_row->setSpacing(14);
    selectors_row->addWidget(card_first_set_);
    selectors_row->addWidget(card_second_set_);
    body->addLayout(selectors_row);
    stack_when_narrow(selectors_row);

    compare_btn_ = new PrimaryButton(FIND_DUPLICATES_BUTTON);
    body->addWidget(compare_btn_, 0, Qt::AlignLeft);

    progress_strip_ = new InlineProgress();
    body->addWidget(progress_strip_);
    set_progress_strip(progress_strip_);
    set_run_button(compare_btn_, [this] { start_comparison(); });

    // The stretch gives the results card the height the other parts leave over.
    body->addWidget(build_results_card(), 1);
}

Card* ComparePanel::build_mode_card() {
    auto* card = new Card(QStringLiteral("Analysis Mode"));
    mode_find_duplicates_ = new QRadioButton(QStringLiteral("Find duplicates within directories"));
    mode_find_duplicates_->setToolTip(
        QStringLiteral("Find files with identical content within the selected directories"));
    mode_find_duplicates_->setChecked(true);
    // Connected after the check, so building runs no mode switch; the pair is
    // exclusive, so every switch arrives here as one call.
    connect(mode_find_duplicates_, &QRadioButton::toggled, this,
            [this](bool checked) { on_mode_changed(checked); });
    mode_compare_sets_ =
        new QRadioButton(QStringLiteral("Analyze differences between directory sets"));
    mode_compare_sets_->setToolTip(
        QStringLiteral("Analyze and compare files between two different sets of directories"));
    // In the same card body the two buttons get the same parent, which is what makes Qt treat them
    // as an exclusive pair.
    card->body()->addWidget(mode_find_duplicates_);
    card->body()->addWidget(mode_compare_sets_);
    card->body()->addStretch();
    return card;
}

Card* ComparePanel::build_options_card() {
    options_card_ = new Card(QStringLiteral("Options"));
    show_name_diff_checkbox_ =
        new QCheckBox(QStringLiteral("Show files with same content but different names"));
    show_name_diff_checkbox_->setChecked(true);
    show_name_diff_checkbox_->setToolTip(QStringLiteral(
        "Display files that have identical content (same hash) but different filenames"));
    // Matches the starting mode checked in build_mode_card; from then on on_mode_changed keeps the
    // two in step.
    set_name_diff_checkbox_visible(false);
    const ScanFilterBoxes filters = make_scan_filter_boxes();
    include_hidden_checkbox_ = filters.include_hidden;
    use_ignore_list_checkbox_ = filters.use_ignore_list;
    options_card_->body()->addWidget(include_hidden_checkbox_);
    options_card_->body()->addWidget(use_ignore_list_checkbox_);
    options_card_->body()->addWidget(show_name_diff_checkbox_);
    options_card_->body()->addStretch();
    return options_card_;
}

void ComparePanel::set_name_diff_checkbox_visible(bool visible) {
    // Hidden, the option keeps its height (both modes give the card one height)
    // but gives up its width (its long label does not widen the card).
    QSizePolicy policy = show_name_diff_checkbox_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    policy.setHorizontalPolicy(visible ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    show_name_diff_checkbox_->setSizePolicy(policy);
    show_name_diff_checkbox_->setVisible(visible);
}

// The first selector serves both modes, so its folders survive a mode switch and just the card's
// label changes. The second card starts hidden, as the tab opens in find-duplicates mode.
void ComparePanel::build_selector_cards() {
    card_first_set_ = new Card(QStringLiteral("Directories to Analyze"));
    dir_selector1_ = new DirectorySelector();
    card_first_set_->body()->addWidget(dir_selector1_);
    card_second_set_ = new Card(QStringLiteral("Second Set of Directories"));
    dir_selector2_ = new DirectorySelector();
    card_second_set_->body()->addWidget(dir_selector2_);
    card_second_set_->hide();
}

Card* ComparePanel::build_results_card() {
    auto* card = new Card(QStringLiteral("Results"), true);
    results_summary_label_ = plain_label(QStringLiteral("resultsSummary"));
    results_summary_label_->setWordWrap(true);
    // An explicit hide, so the label does not appear by itself when its parent is shown.
    // sync_summary_block reads this same flag.
    results_summary_label_->hide();
    skip_summary_label_ = plain_label(QStringLiteral("resultsSummary"));
    skip_summary_label_->setWordWrap(true);
    skip_summary_label_->hide();

    timing_label_ = plain_label(QStringLiteral("resultsTiming"));
    timing_label_->setText(NO_TIMING);
    card->header_layout()->addWidget(timing_label_, 0, Qt::AlignVCenter);

    // The margins belong to this wrapper, so hiding it removes the gap along with the lines; two
    // hidden labels alone would leave an empty strip.
    summary_block_ = new QWidget();
    summary_block_->setObjectName(QStringLiteral("resultsSummaryBlock"));
    auto* summary_layout = new QVBoxLayout(summary_block_);
    summary_layout->setContentsMargins(18, 10, 18, 0);
    summary_layout->setSpacing(4);
    summary_layout->addWidget(results_summary_label_);
    summary_layout->addWidget(skip_summary_label_);
    summary_block_->hide();
    card->body()->addWidget(summary_block_);

    card->body()->addWidget(build_results_toolbar());

    empty_state_ = plain_label(QStringLiteral("emptyState"));
    empty_state_->setText(COMPARE_EMPTY_HINT);
    empty_state_->setAlignment(Qt::AlignCenter);
    empty_state_->setWordWrap(true);
    // Two pages, the hint and the table, of which one shows at a time; show_empty_state and
    // show_results choose between them.
    results_stack_ = new QStackedWidget();
    set_scaled_minimum_height(results_stack_, 150);
    results_stack_->addWidget(empty_state_);
    results_stack_->addWidget(results_table_->get_table_widget());
    results_stack_->setCurrentWidget(empty_state_);
    card->body()->addWidget(results_stack_, 1);
    return card;
}

QWidget* ComparePanel::build_results_toolbar() {
    results_toolbar_ = new QWidget();
    results_toolbar_->setObjectName(QStringLiteral("resultsToolbar"));
    auto* layout = new QHBoxLayout(results_toolbar_);
    layout->setContentsMargins(18, 10, 18, 10);
    layout->setSpacing(12);

    search_input_ = new QLineEdit();
    search_input_->setPlaceholderText(QStringLiteral("Filter by filename or location"));
    connect(search_input_, &QLineEdit::textChanged, this, [this] { apply_filters(); });

    found_in_filter_ = new QComboBox();
    // Carries no data, unlike the entries below, and apply_filters reads the missing data as "no
    // filter". It must stay at index 0, which on_mode_changed selects to clear the filter.
    found_in_filter_->addItem(FOUND_IN_ANY);
    for (const QString* text :
         {&CompareWorker::FOUND_IN_FIRST_ONLY, &CompareWorker::FOUND_IN_SECOND_ONLY,
          &CompareWorker::FOUND_IN_BOTH, &CompareWorker::FOUND_IN_BOTH_RENAMED,
          &CompareWorker::FOUND_IN_UNREADABLE}) {
        found_in_filter_->addItem(*text, *text);
    }
    found_in_filter_->hide();
    // After the entries, so building applies no filter.
    connect(found_in_filter_, &QComboBox::currentIndexChanged, this, [this] { apply_filters(); });

    hide_empty_checkbox_ = new QCheckBox(QStringLiteral("Hide empty files"));
    connect(hide_empty_checkbox_, &QCheckBox::toggled, this, [this] { apply_filters(); });

    row_count_label_ = plain_label(QStringLiteral("resultsCount"));
    connect(results_table_->model, &ResultsModel::filter_applied, this,
            [this](int visible) { show_row_count(visible); });

    layout->addWidget(search_input_, 1);
    layout->addWidget(found_in_filter_);
    layout->addWidget(hide_empty_checkbox_);
    layout->addWidget(row_count_label_);
    results_toolbar_->hide();
    return results_toolbar_;
}

// --- modes ---

void ComparePanel::on_mode_changed(bool checked) {
    // Checked means find duplicates, with one folder list; unchecked means comparing two.
    if (checked) {
        card_first_set_->set_label(QStringLiteral("Directories to Analyze"));
        card_second_set_->hide();
    } else {
        card_first_set_->set_label(QStringLiteral("First Set of Directories"));
        card_second_set_->show();
    }
    set_name_diff_checkbox_visible(!checked);
    // The rows on screen belong to the mode being left, with its columns and summary, so they go
    // before the new mode is shown.
    reset_results();
    compare_btn_->setText(checked ? FIND_DUPLICATES_BUTTON : COMPARE_SETS_BUTTON);
    // apply_filters reads this box even while it is hidden, so a choice left from a comparison
    // would go on filtering duplicate rows. The table is already empty when the index changes.
    found_in_filter_->setCurrentIndex(0);
    found_in_filter_->setVisible(!checked);
}

// --- the run ---

void ComparePanel::start_comparison() {
    // Every refusal, here and in the two starters, returns before run_analysis, so the previous
    // results stay on screen.
    if (run_blocked_by_other_tab()) {
        return;
    }
    if (mode_find_duplicates_->isChecked()) {
        start_find_duplicates();
    } else {
        start_compare_sets();
    }
}

void ComparePanel::start_find_duplicates() {
    const QStringList dirs = dir_selector1_->get_directories();
    if (dirs.isEmpty()) {
        show_warning(this, NO_DIRECTORIES,
                     QStringLiteral("Please select at least one directory to analyze before "
                                    "running."));
        return;
    }
    if (!directories_pass_checks(this, {DirectoryGroup{QStringLiteral("this set"), dirs}})) {
        return;
    }
    // The options are read before the run begins; changing a box later does not affect the values
    // handed to this worker.
    const bool include_hidden = include_hidden_checkbox_->isChecked();
    const bool use_ignore_list = use_ignore_list_checkbox_->isChecked();
    // The first lambda may capture locals by reference because run_analysis calls it before
    // returning. The second is kept until the worker delivers its result, long after these locals
    // are gone, so it captures just `this`.
    run_analysis(
        [&] {
            std::unique_ptr<AnalyzeDuplicatesWorker> worker =
                run_.start_find_duplicates(dirs, include_hidden, use_ignore_list);
            if (worker) {
                // The table's rows are made where the sets are found, not on the
                // window thread.
                worker->set_rows_maker([](const DuplicateSets& sets) {
                    // Captures nothing and touches no widget, as it does not run on the window
                    // thread. The list travels in a QVariant, which on_duplicates_found unpacks.
                    return QVariant::fromValue(build_duplicate_rows(sets));
                });
            }
            return worker;
        },
        [this](const QVariant& result) {
            on_duplicates_found(result.value<DuplicateAnalysisResult>());
        });
}

void ComparePanel::start_compare_sets() {
    const QStringList first = dir_selector1_->get_directories();
    const QStringList second = dir_selector2_->get_directories();
    if (first.isEmpty() || second.isEmpty()) {
        show_warning(this, NO_DIRECTORIES,
                     QStringLiteral("Please select directories for both sets before running."));
        return;
    }
    if (!directories_pass_checks(this,
                                 {DirectoryGroup{QStringLiteral("the first set"), first},
                                  DirectoryGroup{QStringLiteral("the second set"), second}})) {
        return;
    }
    // Read here because just this mode shows the option; the duplicates run does not take it.
    const bool show_renamed = show_name_diff_checkbox_->isChecked();
    const bool include_hidden = include_hidden_checkbox_->isChecked();
    const bool use_ignore_list = use_ignore_list_checkbox_->isChecked();
    run_analysis(
        [&] {
            return run_.start_compare_sets(first, second, show_renamed, include_hidden,
                                           use_ignore_list);
        },
        [this](const QVariant& result) {
            on_comparison_finished(result.value<CompareRunResult>());
        });
}

// The order matters: the old results go before the new worker is made, and the result handler is
// connected before start_worker, so even a very quick run cannot deliver its result unheard.
// `make` hands over the worker, adopt_worker takes charge of it, and the pointer left here serves
// to connect the handler.
template <typename Make, typename Handler>
void ComparePanel::run_analysis(Make make, Handler on_done) {
    begin_run();
    reset_results();
    auto* worker = adopt_worker(make());
    on_result(worker, on_done);
    progress_strip_->start(CompareRun::STARTING);
    set_window_status(CompareRun::ANALYZING);
    start_worker();
}

void ComparePanel::show_end_of_run(const QString& sentence) {
    timing_label_->setText(sentence);
}

// The table and the toolbar need no clearing, since run_analysis emptied and hid them at the start
// and they are filled again when a result arrives.
void ComparePanel::clear_cancelled_run() {
    // A comparison stopped half-way has no partial result worth showing.
    results_summary_label_->clear();
    results_summary_label_->hide();
    show_skip_summary(SkipCounts{});
    // Comes after both labels are settled, as it works from their hidden flags.
    sync_summary_block();
    show_empty_state(CANCELLED_HINT);
}

// --- the results area ---

void ComparePanel::reset_results() {
    // Clears what the last run showed but leaves the search text and the empty-files box alone;
    // show_results applies them to the next rows.
    results_table_->clear_results();
    results_toolbar_->hide();
    show_empty_state(COMPARE_EMPTY_HINT);
    results_summary_label_->clear();
    results_summary_label_->hide();
    show_skip_summary(SkipCounts{});
    sync_summary_block();
    timing_label_->setText(NO_TIMING);
}

void ComparePanel::on_duplicates_found(const DuplicateAnalysisResult& result) {
    // A result that came without them (a worker that was not asked) gets them here.
    QList<DuplicateResultRow> rows = result.rows.isValid()
                                         ? result.rows.value<QList<DuplicateResultRow>>()
                                         : build_duplicate_rows(result.duplicates_by_hash);
    QTableView* view = results_table_->table;
    // Both modes use this one table, so each result handler sets both columns instead of relying
    // on what the other left behind.
    view->setColumnHidden(ResultsModel::FOUND_IN, true);
    view->setColumnHidden(ResultsModel::SET, false);
    view->setAccessibleDescription(SET_COLUMN_DESCRIPTION);
    // Takes the row count now, because the next statement moves the rows away.
    const QString summary = duplicates_summary(result, rows.size());
    show_results(std::move(rows), summary, result.skips, NO_DUPLICATES_HINT);
    finish();
}

void ComparePanel::on_comparison_finished(const CompareRunResult& outcome) {
    QTableView* view = results_table_->table;
    view->setColumnHidden(ResultsModel::FOUND_IN, false);
    view->setColumnHidden(ResultsModel::SET, true);
    // The text describes the SET column, which is hidden in this mode.
    view->setAccessibleDescription(QString());
    show_results(outcome.results, comparison_summary(outcome), outcome.skips, NO_DIFFERENCES_HINT);
    finish();
}

// A template because the two modes bring row lists of different types. The summary and skip lines
// appear even when there are no rows, so an empty outcome still tells how much was scanned.
template <typename Rows>
void ComparePanel::show_results(Rows results, const QString& summary, const SkipCounts& skips,
                                const QString& no_results_hint) {
    results_summary_label_->setText(summary);
    results_summary_label_->show();
    show_skip_summary(skips);
    sync_summary_block();
    // Asked before the list is moved into the table, after which its content can no longer be
    // relied on.
    const bool any = !results.isEmpty();
    results_toolbar_->setVisible(any);
    if (any) {
        results_table_->populate_results(std::move(results));
        // The filters may still be set from an earlier run, so they are applied to the new rows
        // before the table page is shown.
        apply_filters();
        results_stack_->setCurrentWidget(results_table_->get_table_widget());
    } else {
        show_empty_state(no_results_hint);
    }
}

void ComparePanel::show_skip_summary(const SkipCounts& skips) {
    const QString text = format_skip_summary(skips);
    skip_summary_label_->setText(text);
    // An empty text hides the line; reset_results and clear_cancelled_run pass default counts to
    // clear it.
    skip_summary_label_->setVisible(!text.isEmpty());
}

// Call this after any change to the two labels; nothing else brings the block back into step with
// them.
void ComparePanel::sync_summary_block() {
    // The widgets' own hidden flags: the same answer while the tab is in the background.
    summary_block_->setVisible(!results_summary_label_->isHidden() ||
                               !skip_summary_label_->isHidden());
}

// Changes the visible page but neither the table's rows nor the toolbar, which remain the caller's
// concern.
void ComparePanel::show_empty_state(const QString& hint) {
    empty_state_->setText(hint);
    results_stack_->setCurrentWidget(empty_state_);
}

void ComparePanel::apply_filters() {
    const QVariant value = found_in_filter_->currentData();
    // No value means any; a string, even an empty one, would be passed on as a value to match.
    const std::optional<QString> found_in =
        value.isValid() ? std::optional<QString>(value.toString()) : std::nullopt;
    // A large table filters in the background: the count is written when the
    // rows are shown (at once on a small one).
    results_table_->request_filter(
        ResultFilter{search_input_->text(), found_in, hide_empty_checkbox_->isChecked()});
}

void ComparePanel::show_row_count(int visible) {
    // With 12 rows left of 2,310 the label reads "12 of 2,310 rows".
    row_count_label_->setText(group_thousands(visible) + QStringLiteral(" of ") +
                              group_thousands(results_table_->total_row_count()) +
                              QStringLiteral(" rows"));
}

} // namespace mervak
