#include "gui/dialogs/revert_moves_dialog.h"

#include "gui/dialogs/held_keys.h"
#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/widgets/plain_text.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "utils/errors.h"
#include "utils/executor.h"
#include "utils/guarded.h"
#include "utils/logging.h"
#include "utils/text_format.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QLocale>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <mutex>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.dialogs.revert_moves_dialog")

// What the user reads when the history folder cannot be made or listed.
QString reason_of(const std::exception& e) {
    if (const auto* os = dynamic_cast<const OsError*>(&e)) {
        return QString::fromStdString(os->os_text()) + QStringLiteral(": ") +
               from_native_path(os->path());
    }
    return failure_reason(e);
}

// Design pixels above and below each run's two lines, and between them.
constexpr int ROW_PADDING = 9;
constexpr int ROW_HORIZONTAL_PADDING = 12;
constexpr int LINE_GAP = 3;

// One run as two lines set apart from the next: the start and count in the
// body colour, the folders below in the label colour; the current row on the
// view's selection fill. The item's text stays the whole row.
class RunRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFontMetrics metrics(option.font);
        const QStringList lines = index.data(Qt::DisplayRole).toString().split(u'\n');
        int width = 0;
        for (const QString& line : lines) {
            width = std::max(width, metrics.horizontalAdvance(line));
        }
        const auto n = static_cast<int>(lines.size());
        return {width + 2 * px(ROW_HORIZONTAL_PADDING),
                n * metrics.height() + (n - 1) * px(LINE_GAP) + 2 * px(ROW_PADDING)};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        guarded(lc, "Painting a run's row", [&] {
            QStyleOptionViewItem panel = option;
            initStyleOption(&panel, index);
            panel.text.clear();
            const QWidget* widget = option.widget;
            QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
            style->drawControl(QStyle::CE_ItemViewItem, &panel, painter, widget);

            const QStringList lines = index.data(Qt::DisplayRole).toString().split(u'\n');
            const QFontMetrics metrics(option.font);
            const bool current = (option.state & QStyle::State_Selected) != 0;
            QRect line_rect = option.rect.adjusted(px(ROW_HORIZONTAL_PADDING), px(ROW_PADDING),
                                                   -px(ROW_HORIZONTAL_PADDING), 0);
            line_rect.setHeight(metrics.height());
            painter->save();
            painter->setFont(option.font);
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const QString key =
                    i == 0 ? (current ? QStringLiteral("text_high") : QStringLiteral("text_body"))
                           : QStringLiteral("text_label");
                painter->setPen(qcolor(key));
                painter->drawText(line_rect, Qt::AlignLeft | Qt::AlignVCenter,
                                  metrics.elidedText(lines[i], Qt::ElideMiddle, line_rect.width()));
                line_rect.translate(0, metrics.height() + px(LINE_GAP));
            }
            painter->restore();
        });
    }
};

} // namespace

const QString RevertMovesDialog::INTRO = QStringLiteral(
    "Each entry is one run of Move Duplicates. Reverting moves those files back to where they "
    "came from \u2014 it never overwrites a file and never deletes one. Anything whose original "
    "place is now occupied is left where it is and reported. A duplicates folder left empty "
    "afterwards is removed.");
const QString RevertMovesDialog::EMPTY = QStringLiteral(
    "No moves have been recorded yet. The last 20 runs that move files appear here.");
const QString RevertMovesDialog::UNREADABLE =
    QStringLiteral("The move history cannot be read, so no run can be reverted.");
const QString RevertMovesDialog::READING = QStringLiteral("Reading the move history\u2026");

// What the reader hands over, under its lock: the dialog takes the runs once
// they are read; a dialog that has gone first leaves them to the reader, which
// then tells nobody.
struct RevertMovesDialog::Reading {
    std::mutex mutex; // not Qt's: the thread sanitizer sees the order it makes
    bool done = false;
    bool abandoned = false;
    RevertMovesDialog* dialog = nullptr; // told once the runs are read, while it lives
    QList<RunSummary> runs;
    QString error;

    void read() {
        QList<RunSummary> found;
        QString failure;
        try {
            found = list_runs();
        } catch (const std::exception& e) {
            // Not caught, the failure would end the program.
            log_failure(lc(), QStringLiteral("Could not list the move history"), e);
            found.clear();
            failure = reason_of(e);
        } catch (...) {
            qCCritical(lc, "Could not list the move history");
            found.clear();
            failure = failure_reason(std::current_exception());
        }
        std::lock_guard lock(mutex);
        if (!abandoned) {
            runs = std::move(found);
            error = failure;
            done = true;
        }
    }

    // Under the lock: the dialog cannot go meanwhile, and a call still queued
    // when it does goes with it. The call names the dialog's method and carries
    // nothing: what Qt's event queue carries from thread to thread is ordered
    // by Qt's lock, which the thread sanitizer cannot see.
    void tell_dialog() {
        std::lock_guard lock(mutex);
        if (dialog == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(dialog, "history_read", Qt::QueuedConnection);
    }
};

QString format_run_start(const RunSummary& record) {
    // The C locale keeps the month's English abbreviation whatever the system's.
    return QLocale::c().toString(record.started.to_qdatetime().toLocalTime(),
                                 QStringLiteral("dd MMM yyyy, HH:mm"));
}

QString describe(const RunSummary& record) {
    const QString folders = record.roots.isEmpty() ? QStringLiteral("unknown folders")
                                                   : record.roots.join(QStringLiteral(", "));
    QString row = format_run_start(record) + QStringLiteral(" \u00B7 ") +
                  group_thousands(record.move_count) + QStringLiteral(" files");
    if (record.is_reverted()) {
        row += QStringLiteral(" \u00B7 reverted");
    }
    return row + u'\n' + folders;
}

RevertMovesDialog::RevertMovesDialog(QWidget* parent)
    : MervakDialog(QStringLiteral("Revert Moves"), parent, REVERT_DIALOG_WIDTH) {
    add_heading(QStringLiteral("Undo a previous run"));
    // Where the list will stand, about its height, so the dialog hardly moves
    // when the runs arrive.
    reading_label_ = add_text(READING);
    reading_label_->setAlignment(Qt::AlignCenter);
    set_scaled_minimum_height(reading_label_, REVERT_LIST_MINIMUM_HEIGHT);
    close_button_ = add_ghost_button(QStringLiteral("Close"));
    connect(close_button_, &QPushButton::clicked, this, &QDialog::reject);
    connect(this, &QDialog::finished, this, [this] { closed_ = true; });
    start_reading();
}

RevertMovesDialog::~RevertMovesDialog() {
    if (reading_state_) {
        std::lock_guard lock(reading_state_->mutex);
        reading_state_->abandoned = true;
        reading_state_->dialog = nullptr;
    }
}

void RevertMovesDialog::start_reading() {
    auto reading = std::make_shared<Reading>();
    reading->dialog = this;
    reading_state_ = reading;
    reader_ = reading;
    // A closed dialog never waits for the reader; its answer reaches the dialog
    // only while the dialog exists. Where no thread can start, it reads here
    // rather than never.
    run_in_background([reading] {
        reading->read();
        reading->tell_dialog();
    });
}

void RevertMovesDialog::history_read() {
    const std::shared_ptr<Reading> read = reading_state_;
    if (!read) {
        return; // answered already
    }
    {
        std::lock_guard lock(read->mutex);
        if (!read->done) {
            return;
        }
    }
    guarded(lc, "Showing the recorded runs", [&] { on_history_read(*read); });
}

void RevertMovesDialog::on_history_read(Reading& read) {
    // The answer is in: the reader's state goes with its last holder.
    const std::shared_ptr<Reading> answered = std::move(reading_state_);
    if (!reading_ || closed_) {
        return; // closed meanwhile: nothing is shown any more (the runs go with the dialog)
    }
    reading_ = false;
    {
        std::lock_guard lock(read.mutex);
        runs = std::move(read.runs);
        read.runs.clear();
        load_error = read.error;
    }
    delete reading_label_;
    reading_label_ = nullptr;
    build_body();
    if (isVisible()) {
        fit_height_to_content();
    }
    // Its list and default button are new: a key held since the dialog showed
    // has not seen them.
    forget_keys_down(this);
}

void RevertMovesDialog::build_body() {
    // Widgets added to a shown dialog show on their own only later, after the
    // height fit: each is shown here.
    if (!load_error.isEmpty()) {
        set_tone(DialogTone::Danger);
        add_text(UNREADABLE, TextEmphasis::Emphasised)->show();
        add_text(load_error)->show();
        return;
    }
    if (runs.isEmpty()) {
        add_text(EMPTY)->show();
        return;
    }
    add_text(INTRO)->show();
    list = new QListWidget();
    list->setObjectName(QStringLiteral("revertRuns"));
    set_scaled_minimum_height(list, REVERT_LIST_MINIMUM_HEIGHT);
    list->setItemDelegate(new RunRowDelegate(list));
    // Rows of two lines scroll by pixels, so a row is never cut to its half.
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    for (const RunSummary& run : runs) {
        // Item texts are plain: a folder name is never read as markup.
        auto* item = new QListWidgetItem(describe(run), list);
        item->setToolTip(plain_tooltip(item->text())); // the whole row, where it is elided
        item->setData(Qt::UserRole, QVariant::fromValue(run));
    }
    list->setCurrentRow(0);
    body()->addWidget(list, 1);
    list->show();
    QPushButton* revert = add_primary_button(QStringLiteral("Revert Selected"));
    revert->show();
    connect(revert, &QPushButton::clicked, this, [this] {
        guarded(lc, "Choosing the run to revert", [this] { on_revert_selected(); });
    });
    // The list takes the keys once it is there: the arrows pick a run and Enter
    // reaches the default "Revert Selected". Until now the focus sat on Close,
    // the only button, where Enter would close the dialog instead.
    if (!isVisible()) {
        set_initial_focus(list);
    } else if (focusWidget() == nullptr || focusWidget() == close_button_) {
        list->setFocus(Qt::OtherFocusReason);
    }
}

void RevertMovesDialog::on_revert_selected() {
    if (list == nullptr) {
        return;
    }
    QListWidgetItem* item = list->currentItem();
    if (item == nullptr) {
        return;
    }
    chosen = item->data(Qt::UserRole).value<RunSummary>();
    accept();
}

} // namespace mervak
