// The Operation Log of the copy and move tabs: it follows its end while lines
// come in, and stays where the user scrolled it to read, until the user scrolls
// back to the end or the next run clears it.

#include "gui/panels/copy_unique_files_panel.h"
#include "gui/panels/move_duplicates_panel.h"
#include "gui/panels/panel_helpers.h"

#include "gui/widgets/inline_progress.h"

#include "support/gui/host_window.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QScrollBar>
#include <QTest>
#include <QTextEdit>

using namespace mervak;

namespace {

// The tabs' own way of adding a line: the end-of-run sentence goes to the log.
class CopyTab : public CopyUniqueFilesPanel {
public:
    void add_line(const QString& line) { show_end_of_run(line); }
};

class MoveTab : public MoveDuplicatesPanel {
public:
    void add_line(const QString& line) { show_end_of_run(line); }
};

// Lines until the log's scroll bar has room to move.
template <typename Tab> void fill(Tab& tab, QScrollBar* bar, int lines) {
    for (int i = 0; i < lines; ++i) {
        tab.add_line(QStringLiteral("line %1").arg(i));
    }
    QTRY_VERIFY(bar->maximum() > 0);
}

template <typename Tab> void check_log_keeps_the_users_place(Tab* tab, QTextEdit* log) {
    test::HostWindow window;
    window.add_tab(tab, QStringLiteral("Tab"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QScrollBar* bar = log->verticalScrollBar();

    // Lines coming in: the newest is in view.
    fill(*tab, bar, 80);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // The user scrolls up to read; more lines leave the view where it is.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    QCOMPARE(bar->value(), 0);
    const int maximum_before = bar->maximum();
    for (int i = 0; i < 20; ++i) {
        tab->add_line(QStringLiteral("while reading %1").arg(i));
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY(bar->maximum() > maximum_before);
    QCOMPARE(bar->value(), 0);

    // Back at the end, the log follows again.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    const int maximum_then = bar->maximum();
    tab->add_line(QStringLiteral("after reading"));
    QTRY_VERIFY(bar->maximum() > maximum_then);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // Scrolled up, then cleared by a new run: the new run's lines are followed.
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    log->clear();
    fill(*tab, bar, 80);
    QTRY_COMPARE(bar->value(), bar->maximum());
    QCOMPARE(log->document()->blockCount(), 80);
}

} // namespace

class TestOperationLog : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void the_copy_tab_log_stays_where_the_user_scrolled() {
        auto* tab = new CopyTab;
        check_log_keeps_the_users_place(tab, tab->log_display());
    }

    void the_move_tab_log_stays_where_the_user_scrolled() {
        auto* tab = new MoveTab;
        check_log_keeps_the_users_place(tab, tab->log_display());
    }

    void a_log_that_fits_follows_its_end_once_it_grows() {
        QTextEdit log;
        follow_log_end(&log);
        log.resize(300, 200);
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        QScrollBar* bar = log.verticalScrollBar();
        append_log_line(&log, QStringLiteral("<b>one</b>"));
        QCOMPARE(log.toPlainText(), QStringLiteral("<b>one</b>")); // plain text, as written
        for (int i = 0; i < 60; ++i) {
            append_log_line(&log, QStringLiteral("line %1").arg(i));
        }
        QTRY_VERIFY(bar->maximum() > 0);
        QTRY_COMPARE(bar->value(), bar->maximum());
    }
};

QTEST_MAIN(TestOperationLog)
#include "test_operation_log.moc"
