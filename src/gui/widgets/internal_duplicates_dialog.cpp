#include "gui/widgets/internal_duplicates_dialog.h"

#include "gui/widgets/plain_text.h"
#include "gui/widgets/storage_tree.h"
#include "utils/guarded.h"
#include "utils/text_format.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLoggingCategory>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.widgets.internal_duplicates_dialog")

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
    auto* box = new QCheckBox(chooser_detail::copy_label(info));
    box->setObjectName(QStringLiteral("setFile"));
    box->setToolTip(chooser_detail::copy_tooltip(info));
    connect(box, &QCheckBox::toggled, this,
            [this] { guarded(lc(), "Updating a duplicate set", [this] { refresh_lock(); }); });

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

} // namespace mervak
