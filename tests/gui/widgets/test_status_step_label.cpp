// The status bar's step label: which end a long step loses, that it keeps the
// whole step and shows more of it as it widens, that it never holds the
// window wide, and that markup is shown as typed.

#include "gui/panels/panel_helpers.h"
#include "gui/widgets/status_step_label.h"

#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QFont>
#include <QTest>

using namespace mervak;

namespace {

// The single ellipsis character, as Qt's own eliding writes it, not three dots.
const QString ELLIPSIS = QStringLiteral("\u2026");
const QString LONG_PATH =
    QStringLiteral("Move Duplicates: Hashing /home/ana/Pictures/2019/Summer holiday/"
                   "Day 4 - the long walk up the hill/raw exports/IMG_20190704_181512.jpg");

// A hidden widget gets its resize event when it is shown, so the label is shown and pending events
// are handled before a test reads its text.
void show_at_width(StatusStepLabel& label, int width) {
    label.resize(width, label.sizeHint().height());
    label.show();
    QCoreApplication::processEvents();
}

} // namespace

// Each test gives the label a width and a step, then compares text(), which is what fits, with
// step(), which must stay the whole string. Widths are in pixels, so the checks look at the ends
// of the text and not at exact cuts.
class TestStatusStepLabel : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void a_long_step_keeps_the_right_ends_data() {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("keeps_end");
        QTest::newRow("a path keeps both ends") << LONG_PATH << true;
        // Doubled to be too wide for 160 pixels while still ending in the stopping text.
        QTest::newRow("the stopping text loses its tail") << STOPPING + STOPPING << false;
        QTest::newRow("a tab's stopping text loses its tail")
            << QStringLiteral("Analyze Storage Usage: ") + STOPPING << false;
        // Starts with the stopping text but does not end with it: the end of the step decides
        // which part is cut.
        QTest::newRow("the stopping text inside keeps both ends")
            << STOPPING + QStringLiteral(" and then more words at the end of it") << true;
    }
    void a_long_step_keeps_the_right_ends() {
        QFETCH(QString, step);
        QFETCH(bool, keeps_end);
        StatusStepLabel label;
        show_at_width(label, 160);
        label.set_step(step);
        const QString shown = label.text();
        QVERIFY2(shown.contains(ELLIPSIS), qPrintable(shown));
        QVERIFY(shown.length() < step.length());
        // The beginning always stays.
        QVERIFY(step.startsWith(shown.left(4)));
        // An ellipsis in last place means the tail was cut; with both ends kept it stands further
        // in, and the last three characters must match the step's.
        QCOMPARE(shown.endsWith(ELLIPSIS), !keeps_end);
        if (keeps_end) {
            QVERIFY(step.endsWith(shown.right(3)));
        }
        QCOMPARE(label.step(), step);
    }

    void widening_shows_more_until_the_whole_step() {
        StatusStepLabel label;
        show_at_width(label, 200);
        label.set_step(LONG_PATH);
        const QString narrow = label.text();
        show_at_width(label, 400);
        const QString wider = label.text();
        QVERIFY(wider.length() > narrow.length());
        // The cut falls inside the path, so the file name is whole at 400 pixels.
        QVERIFY(wider.endsWith(QStringLiteral("IMG_20190704_181512.jpg")));
        show_at_width(label, 2400);
        QCOMPARE(label.text(), LONG_PATH);
    }

    void a_font_change_elides_again() {
        StatusStepLabel label;
        const QString step = QStringLiteral("Analyze Duplicates: Grouping 1,204 files by size");
        QFont small = label.font();
        small.setPixelSize(10);
        label.setFont(small);
        // The width is measured in the small font with 8 pixels to spare, so the step fits whole
        // at first and no longer fits at twice the font size.
        show_at_width(label, label.fontMetrics().horizontalAdvance(step) + 8);
        label.set_step(step);
        QCOMPARE(label.text(), step);
        QFont big = small;
        big.setPixelSize(20);
        label.setFont(big); // no new step, no resize
        QVERIFY2(label.text().contains(ELLIPSIS), qPrintable(label.text()));
        QCOMPARE(label.step(), step);
    }

    void never_holds_the_window_wide() {
        StatusStepLabel label;
        label.set_step(LONG_PATH);
        // A plain label's minimum width would grow with its text; zero lets a layout shrink this
        // one however long the step is.
        QCOMPARE(label.minimumSizeHint().width(), 0);
        QVERIFY(label.minimumSizeHint().height() > 0);
    }

    void markup_is_shown_as_typed() {
        StatusStepLabel label;
        show_at_width(label, 600);
        label.set_step(QStringLiteral("Scanning <b>bold</b> & <i>folder</i>"));
        // A label left to detect the format would take these tags as rich text. The width of 600
        // leaves the step uncut, so text() can be compared whole.
        QCOMPARE(label.textFormat(), Qt::PlainText);
        QCOMPARE(label.text(), QStringLiteral("Scanning <b>bold</b> & <i>folder</i>"));
        QCOMPARE(label.alignment(), Qt::AlignRight | Qt::AlignVCenter);
    }
};

QTEST_MAIN(TestStatusStepLabel)
#include "test_status_step_label.moc"
