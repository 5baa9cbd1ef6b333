#include "gui/widgets/internal_duplicates_dialog.h"

#include "gui/dialogs/message_box.h"
#include "gui/screen_geometry.h"
#include "gui/theme/scale.h"
#include "gui/widgets/plain_text.h"
#include "gui/widgets/storage_tree.h"
#include "utils/guarded.h"
#include "utils/text_format.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QVBoxLayout>

#include <algorithm>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.internal_duplicates_dialog")

// A check box or radio button that draws a long label with its middle elided (the
// path's start and its file name stay) and asks only for room to do so.
template <typename Button, QStyle::ControlElement CONTROL, QStyle::SubElement CONTENTS>
class CopyButton : public Button {
public:
    explicit CopyButton(const QString& label) : Button(label) {
        // Free to shrink below the label's width.
        QSizePolicy policy = this->sizePolicy();
        policy.setHorizontalPolicy(QSizePolicy::Preferred);
        this->setSizePolicy(policy);
    }

    QSize minimumSizeHint() const override {
        QSize size = Button::minimumSizeHint();
        const int room = this->fontMetrics().averageCharWidth() * 16;
        size.setWidth(std::min(size.width(), room));
        return size;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        guarded(lc, "Painting a copy's row", [this] {
            QStylePainter painter(this);
            QStyleOptionButton option;
            this->initStyleOption(&option);
            const QRect text = this->style()->subElementRect(CONTENTS, &option, this);
            option.text =
                this->fontMetrics().elidedText(option.text, Qt::ElideMiddle, text.width());
            painter.drawControl(CONTROL, option);
        });
    }
};

} // namespace

FileInfoList sorted_by_path(const FileInfoList& file_infos) {
    FileInfoList ordered = file_infos;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const DuplicateFileInfo& a, const DuplicateFileInfo& b) {
                         return code_point_less(a.path, b.path);
                     });
    return ordered;
}

namespace chooser_detail {

QCheckBox* new_copy_check_box(const QString& label) {
    return new CopyButton<QCheckBox, QStyle::CE_CheckBox, QStyle::SE_CheckBoxContents>(label);
}

QRadioButton* new_copy_radio_button(const QString& label) {
    return new CopyButton<QRadioButton, QStyle::CE_RadioButton, QStyle::SE_RadioButtonContents>(
        label);
}

QString hash_text(const QString& hash_value) {
    return QStringLiteral("Content hash: ") + hash_value;
}

QString copy_tooltip(const DuplicateFileInfo& info) {
    return plain_tooltip(QStringLiteral("Full path: ") + info.path + QStringLiteral("\nSize: ") +
                         format_size(info.size.value_or(0)));
}

QString copy_label(const DuplicateFileInfo& info) {
    return info.size && *info.size == 0 ? info.path + QStringLiteral(" (empty)") : info.path;
}

bool any_empty(const FileInfoList& file_infos) {
    return std::any_of(file_infos.begin(), file_infos.end(),
                       [](const DuplicateFileInfo& info) { return info.size && *info.size == 0; });
}

QVBoxLayout* build_set_frame(QFrame* frame, const QString& hash_value, const FileInfoList& ordered,
                             const QString& count_lead) {
    frame->setObjectName(QStringLiteral("duplicateSet"));
    auto* layout = new QVBoxLayout(frame);
    layout->setContentsMargins(15, 13, 15, 13);
    layout->setSpacing(4);

    // File names are shown as written: never taken for markup.
    auto* heading = new QLabel(set_heading(ordered));
    heading->setObjectName(QStringLiteral("setHeading"));
    heading->setTextFormat(Qt::PlainText);
    heading->setWordWrap(true);
    heading->setToolTip(plain_tooltip(hash_text(hash_value)));
    heading->setAccessibleDescription(hash_text(hash_value));
    layout->addWidget(heading);

    auto* count = new QLabel(
        count_lead + (any_empty(ordered) ? QStringLiteral(" (includes empty files)") : QString()) +
        u':');
    count->setObjectName(QStringLiteral("setCount"));
    count->setTextFormat(Qt::PlainText);
    layout->addWidget(count);

    // A spacer item, not spacing: the zoom leaves it at 4 pixels.
    layout->addSpacerItem(new QSpacerItem(0, 4, QSizePolicy::Minimum, QSizePolicy::Fixed));
    return layout;
}

QScrollArea* build_sets_list(const QList<QFrame*>& frames, int minimum_height) {
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("setsHost"));
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(10);
    for (QFrame* frame : frames) {
        layout->addWidget(frame);
    }
    layout->addStretch();

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("setsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(host);
    set_scaled_minimum_height(scroll, minimum_height);
    return scroll;
}

} // namespace chooser_detail

// ------------------------------------------------------------ set frame ----

const QString DuplicateSet::LOCK_HINT = QStringLiteral("— one copy must remain");

DuplicateSet::DuplicateSet(const QString& hash_value, const FileInfoList& file_infos,
                           std::function<void()> on_change)
    : on_change_(std::move(on_change)), ordered_infos_(sorted_by_path(file_infos)) {
    QVBoxLayout* layout = chooser_detail::build_set_frame(
        this, hash_value, ordered_infos_, QStringLiteral("Select the copies to move"));
    for (const DuplicateFileInfo& info : ordered_infos_) {
        layout->addLayout(build_row(info));
    }
    refresh_lock();
}

QHBoxLayout* DuplicateSet::build_row(const DuplicateFileInfo& info) {
    QCheckBox* box = chooser_detail::new_copy_check_box(chooser_detail::copy_label(info));
    box->setObjectName(QStringLiteral("setFile"));
    box->setToolTip(chooser_detail::copy_tooltip(info));
    connect(box, &QCheckBox::toggled, this,
            [this] { guarded(lc, "Updating a duplicate set", [this] { refresh_lock(); }); });

    auto* hint = new QLabel(LOCK_HINT);
    hint->setObjectName(QStringLiteral("lockNote"));
    hint->hide();

    auto* row = new QHBoxLayout;
    row->setSpacing(11);
    row->addWidget(box, 1);
    row->addWidget(hint, 0);

    checkboxes.append({box, info.path});
    hints_.append(hint);
    return row;
}

QStringList DuplicateSet::selected_paths() const {
    QStringList paths;
    for (const auto& [box, path] : checkboxes) {
        if (box->isChecked()) {
            paths.append(path);
        }
    }
    return paths;
}

void DuplicateSet::apply_lock() {
    int unticked = 0;
    int last_unticked = -1;
    for (int i = 0; i < checkboxes.size(); ++i) {
        if (!checkboxes[i].first->isChecked()) {
            ++unticked;
            last_unticked = i;
        }
    }
    const int locked = unticked == 1 ? last_unticked : -1;
    for (int i = 0; i < checkboxes.size(); ++i) {
        checkboxes[i].first->setEnabled(i != locked);
        hints_[i]->setVisible(i == locked);
    }
}

void DuplicateSet::refresh_lock() {
    apply_lock();
    if (on_change_) {
        on_change_();
    }
}

void DuplicateSet::set_checked(const QList<bool>& flags) {
    for (int i = 0; i < checkboxes.size() && i < flags.size(); ++i) {
        const QSignalBlocker quiet(checkboxes[i].first);
        checkboxes[i].first->setChecked(flags[i]);
    }
    apply_lock();
}

void DuplicateSet::keep_only(int index) {
    QList<bool> flags;
    for (int i = 0; i < checkboxes.size(); ++i) {
        flags.append(i != index);
    }
    set_checked(flags);
}

void DuplicateSet::keep_by_rule(KeepRule rule) {
    keep_only(kept_index(ordered_infos_, rule));
}

void DuplicateSet::keep_in_folder(const QString& folder) {
    const std::optional<int> index = kept_index_in_folder(ordered_infos_, folder);
    if (index) {
        keep_only(*index);
    }
}

void DuplicateSet::invert() {
    if (selected_paths().isEmpty()) {
        return; // flipping now would tick every copy
    }
    QList<bool> flags;
    for (const auto& pair : checkboxes) {
        flags.append(!pair.first->isChecked());
    }
    set_checked(flags);
}

// -------------------------------------------------------------- chooser ----

const QString InternalDuplicatesDialog::INTRO = QStringLiteral(
    "Files with identical content (but possibly different names) were found. Select the "
    "copies you want to move to the /duplicates folder. At least one copy of each file "
    "must remain — the last copy locks automatically.");
const QString InternalDuplicatesDialog::BETWEEN_NOTE =
    QStringLiteral("After this step, files that also exist in the Compare Against folders will "
                   "be moved to /duplicates.");

InternalDuplicatesDialog::InternalDuplicatesDialog(DuplicateSets sets_by_hash, QWidget* parent,
                                                   InternalDuplicatesOptions options)
    : MervakDialog(QStringLiteral("Internal Duplicates Detected"), parent, 720),
      duplicates_by_hash(std::move(sets_by_hash)),
      between_directories_(options.between_directories),
      skip_summary_(std::move(options.skip_summary)) {
    for (const auto& entry : duplicates_by_hash) {
        total_files_ += entry.second.size();
    }
    build_body();
}

void InternalDuplicatesDialog::build_body() {
    add_heading(QStringLiteral("Duplicate files with the same content detected"));
    add_text(INTRO);
    if (between_directories_) {
        add_text(BETWEEN_NOTE);
    }
    if (!skip_summary_.isEmpty()) {
        add_text(skip_summary_); // may name a folder: plain text
    }

    // Every set frame recounts as it finishes building, so the line comes first.
    count_label = new QLabel;
    count_label->setObjectName(QStringLiteral("dialogFooterNote"));
    count_label->setTextFormat(Qt::PlainText);

    QList<QFrame*> frames;
    for (const auto& [hash_value, file_infos] : duplicates_by_hash) {
        auto* set = new DuplicateSet(hash_value, file_infos, [this] { update_count(); });
        sets.append(set);
        frames.append(set);
    }
    sets_scroll_ = chooser_detail::build_sets_list(frames, SETS_LIST_MINIMUM_HEIGHT);

    keep_rules_button = build_keep_rules_button(
        [this](KeepRule rule) { keep_in_every_set(rule); },
        [this](const QString& folder) { keep_in_every_set_in_folder(folder); },
        distinct_parent_folders(duplicates_by_hash),
        {QStringLiteral("Keep"), QStringLiteral("choose which copy to keep in every set"),
         [this] { invert_every_set(); }});

    body()->addWidget(sets_scroll_, 1);
    add_footer_widget(keep_rules_button);
    add_footer_widget(count_label);

    auto guard = [](const char* what, auto action) {
        return [what, action] { guarded(lc, what, action); };
    };
    if (between_directories_) {
        connect(add_ghost_button(QStringLiteral("Cancel Run")), &QPushButton::clicked, this,
                guard("Cancelling the run", [this] { on_leave_as_is(); }));
        connect(add_ghost_button(QStringLiteral("Skip")), &QPushButton::clicked, this,
                guard("Skipping the step", [this] { on_skip(); }));
    } else {
        connect(add_ghost_button(QStringLiteral("Leave As Is")), &QPushButton::clicked, this,
                guard("Leaving the duplicates", [this] { on_leave_as_is(); }));
    }
    connect(add_primary_button(QStringLiteral("Move Selected Aside")), &QPushButton::clicked, this,
            guard("Confirming the move", [this] { on_move_selected(); }));
    update_count();
}

QStringList InternalDuplicatesDialog::selected_paths() const {
    QStringList paths;
    for (const DuplicateSet* set : sets) {
        paths.append(set->selected_paths());
    }
    return paths;
}

void InternalDuplicatesDialog::update_count() {
    // Plain digits, no thousands separator.
    count_label->setText(
        QStringLiteral("%1 of %2 files selected").arg(selected_paths().size()).arg(total_files_));
}

void InternalDuplicatesDialog::keep_in_every_set(KeepRule rule) {
    for (DuplicateSet* set : sets) {
        set->keep_by_rule(rule);
    }
    update_count();
}

void InternalDuplicatesDialog::keep_in_every_set_in_folder(const QString& folder) {
    for (DuplicateSet* set : sets) {
        set->keep_in_folder(folder);
    }
    update_count();
}

void InternalDuplicatesDialog::invert_every_set() {
    for (DuplicateSet* set : sets) {
        set->invert();
    }
    update_count();
}

void InternalDuplicatesDialog::on_leave_as_is() {
    files_to_move.clear();
    skipped = false;
    reject();
}

void InternalDuplicatesDialog::on_skip() {
    files_to_move.clear();
    skipped = true;
    reject();
}

void InternalDuplicatesDialog::on_move_selected() {
    const QStringList paths = selected_paths();
    if (paths.isEmpty()) {
        show_info(this, QStringLiteral("No Files Selected"),
                  QStringLiteral("No files were selected to move."));
        return;
    }
    const bool yes = ask_question(
        this, QStringLiteral("Confirm Move"),
        QStringLiteral("Move %1 file(s) to the 'duplicates' folder?").arg(paths.size()),
        QStringLiteral("The files stay on disk — they are moved, not deleted, so you can restore "
                       "them."));
    if (!yes) {
        return;
    }
    files_to_move = paths;
    accept();
}

void InternalDuplicatesDialog::fit_height_to_content() {
    const int floor = px(SETS_LIST_FLOOR_HEIGHT);
    sets_scroll_->setMinimumHeight(floor);
    QLayout* outer = layout();
    outer->invalidate();
    int at_floor = outer->hasHeightForWidth() ? outer->totalMinimumHeightForWidth(width()) : -1;
    if (at_floor < 0) {
        at_floor = outer->totalMinimumSize().height();
    }
    const int spare = std::max(0, available_screen_geometry(this).height() - at_floor);
    // Real pixels, not recorded: the next show fits again from the design value.
    sets_scroll_->setMinimumHeight(std::min(px(SETS_LIST_MINIMUM_HEIGHT), floor + spare));
    outer->activate();
    MervakDialog::fit_height_to_content();
}

} // namespace mervak
