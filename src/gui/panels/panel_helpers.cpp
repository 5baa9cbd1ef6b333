#include "gui/panels/panel_helpers.h"

#include "gui/tab_run_coordinator.h"
#include "gui/theme/scale.h"
#include "gui/widgets/card.h"
#include "gui/widgets/plain_text.h"
#include "utils/text_format.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QEvent>
#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace mervak {

namespace {

// Watches the body's width and what the row's cards need, and turns the row.
class RowStacker : public QObject {
public:
    RowStacker(QBoxLayout* row, QScrollArea* area, QWidget* content)
        : QObject(content), row_(row), viewport_(area->viewport()), content_(content) {
        viewport_->installEventFilter(this);
        content->installEventFilter(this);
    }

    // Compares with the viewport kept at the start: events still reach the filter
    // while the scroll area is being taken down, when it is no scroll area any more.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if ((watched == viewport_ && event->type() == QEvent::Resize) ||
            (watched == content_ && event->type() == QEvent::LayoutRequest)) {
            turn();
        }
        return false;
    }

private:
    void turn() {
        const QMargins margins =
            content_->layout() != nullptr ? content_->layout()->contentsMargins() : QMargins();
        const int available = viewport_->width() - margins.left() - margins.right();
        int needed = 0;
        int shown = 0;
        for (int i = 0; i < row_->count(); ++i) {
            QLayoutItem* item = row_->itemAt(i);
            if (item->isEmpty()) {
                continue; // a hidden card takes no room
            }
            needed += item->minimumSize().width();
            ++shown;
        }
        needed += std::max(0, shown - 1) * std::max(0, row_->spacing());
        const auto direction =
            available >= needed ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (row_->direction() != direction) {
            row_->setDirection(direction);
        }
    }

    QBoxLayout* row_;
    QWidget* viewport_;
    QWidget* content_;
};

} // namespace

QVBoxLayout* body_layout(QWidget* panel) {
    auto* outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(panel);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(BODY_MARGIN_HORIZONTAL, BODY_MARGIN_VERTICAL, BODY_MARGIN_HORIZONTAL,
                               BODY_MARGIN_VERTICAL);
    layout->setSpacing(BODY_GAP);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return layout;
}

void stack_when_narrow(QBoxLayout* row) {
    QWidget* content = row->parentWidget();
    QScrollArea* area = nullptr;
    for (QWidget* up = content; up != nullptr && area == nullptr; up = up->parentWidget()) {
        area = qobject_cast<QScrollArea*>(up);
    }
    if (content == nullptr || area == nullptr) {
        return; // not (yet) in a tab body
    }
    new RowStacker(row, area, content);
}

void follow_log_end(QTextEdit* log) {
    auto follows = std::make_shared<bool>(true);
    QScrollBar* bar = log->verticalScrollBar();
    QObject::connect(bar, &QScrollBar::valueChanged, log,
                     [bar, follows](int value) { *follows = value >= bar->maximum(); });
    // The view lays a new line out after it is added, so the range grows later
    // than the line. A range that shrank to (or below) the value, as a cleared
    // log's does, is at its end again.
    QObject::connect(bar, &QScrollBar::rangeChanged, log, [bar, follows](int, int maximum) {
        if (*follows || bar->value() >= maximum) {
            *follows = true;
            bar->setValue(maximum);
        }
    });
}

void append_log_line(QTextEdit* log, const QString& line) {
    insert_plain_line(log, line);
}

QStringList skip_log_lines(const SkipCounts& skips) {
    QStringList lines;
    const QString summary = format_skip_summary(skips);
    if (!summary.isEmpty()) {
        lines << summary;
        const qsizetype shown =
            std::min<qsizetype>(skips.unopened_folders.size(), MAX_UNOPENED_FOLDERS_LOGGED);
        for (qsizetype i = 0; i < shown; ++i) {
            lines << QStringLiteral("Could not open: ") + skips.unopened_folders[i];
        }
        if (skips.unopened_folders.size() > MAX_UNOPENED_FOLDERS_LOGGED) {
            lines << QStringLiteral("\u2026and ") +
                         group_thousands(skips.unopened_folders.size() -
                                         MAX_UNOPENED_FOLDERS_LOGGED) +
                         QStringLiteral(" more");
        }
    }
    if (skips.empty_files != 0) {
        lines << group_thousands(skips.empty_files) + u' ' +
                     plural(skips.empty_files, u"empty file", u"empty files") +
                     QStringLiteral(" not compared.");
    }
    if (skips.unfinished_copies != 0) {
        lines << group_thousands(skips.unfinished_copies) + u' ' +
                     plural(skips.unfinished_copies, u"unfinished copy", u"unfinished copies") +
                     QStringLiteral(" of a stopped run left out.");
    }
    return lines;
}

ScanFilterBoxes make_scan_filter_boxes() {
    ScanFilterBoxes boxes;
    boxes.include_hidden = new QCheckBox(QStringLiteral("Include hidden files"));
    boxes.include_hidden->setToolTip(INCLUDE_HIDDEN_TOOLTIP);
    boxes.use_ignore_list = new QCheckBox(QStringLiteral("Ignore common files (ignore list)"));
    boxes.use_ignore_list->setChecked(true);
    boxes.use_ignore_list->setToolTip(IGNORE_LIST_TOOLTIP);
    return boxes;
}

Card* make_operation_log_card(QTextEdit*& log) {
    auto* card = new Card(QStringLiteral("Operation Log"));
    log = new QTextEdit();
    log->setReadOnly(true);
    log->setAcceptRichText(false);
    set_scaled_minimum_height(log, 120);
    card->body()->addWidget(log);
    follow_log_end(log);
    return card;
}

void log_skips(QTextEdit* log, const SkipCounts& skips) {
    for (const QString& line : skip_log_lines(skips)) {
        append_log_line(log, line);
    }
}

void set_window_status(TabRunCoordinator* coordinator, QWidget* panel, const QString& text) {
    if (coordinator != nullptr) {
        coordinator->set_panel_status(panel, text);
    }
}

void clear_window_status(TabRunCoordinator* coordinator) {
    if (coordinator != nullptr) {
        coordinator->clear_status();
    }
}

bool run_blocked_by_other_tab(TabRunCoordinator* coordinator, QWidget* panel) {
    return coordinator != nullptr && coordinator->refuse_run_while_other_tab_busy(panel);
}

} // namespace mervak
