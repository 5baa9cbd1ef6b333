// The hint line: how its dot and text pack (left or centred), its margins at
// each zoom, and a card that holds a hint line and a primary button.

#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "gui/theme/scale.h"
#include "gui/widgets/card.h"
#include "gui/widgets/hint_line.h"
#include "gui/widgets/primary_button.h"

#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

using namespace mervak;

namespace {

QLabel* dot_of(HintLine& line) {
    return line.findChild<QLabel*>(QStringLiteral("helperDot"));
}

// Lays the line out at `width` and shows it.
void show_at_width(HintLine& line, int width) {
    apply_scale(&line);
    line.resize(width, line.sizeHint().height());
    line.show();
    QCoreApplication::processEvents();
}

} // namespace

class TestHintLine : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }
    void init() { test::theme_at_zoom(1.0); }

    void left_packed_by_default() {
        HintLine line(QStringLiteral("Files are compared by <b>content</b>, not filename."));
        show_at_width(line, 700);
        QLabel* dot = dot_of(line);
        QCOMPARE(line.layout()->contentsMargins(), QMargins(2, 2, 2, 2));
        QCOMPARE(dot->size(), QSize(6, 6));
        QCOMPARE(dot->geometry().left(), 2);
        QCOMPARE(line.label()->geometry().left() - dot->geometry().right() - 1, 8);
        // All the free width lies right of the text.
        QVERIFY(line.width() - line.label()->geometry().right() > 200);
        QCOMPARE(line.label()->objectName(), QStringLiteral("helperLine"));
        QVERIFY(line.objectName().isEmpty());
    }

    void centred_shares_the_free_width() {
        HintLine line(QStringLiteral("No files are deleted."), HintPlacement::Centered);
        show_at_width(line, 700);
        const int left_free = dot_of(line)->geometry().left() - 2;
        const int right_free = line.width() - 2 - (line.label()->geometry().right() + 1);
        QVERIFY2(qAbs(left_free - right_free) <= 1,
                 qPrintable(QStringLiteral("%1 / %2").arg(left_free).arg(right_free)));
        QVERIFY(left_free > 100);
    }

    void margins_follow_the_zoom_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("margin");
        QTest::addColumn<int>("expected_margin");
        QTest::addColumn<int>("spacing");
        QTest::newRow("default 1.0") << 1.0 << 2 << 2 << 8;
        QTest::newRow("default 1.5") << 1.5 << 2 << 3 << 12;
        QTest::newRow("none 1.0") << 1.0 << 0 << 0 << 8;
        QTest::newRow("none 1.5") << 1.5 << 0 << 0 << 12;
    }
    void margins_follow_the_zoom() {
        QFETCH(double, zoom);
        QFETCH(int, margin);
        QFETCH(int, expected_margin);
        HintLine line(QStringLiteral("Security updates until September 2031"), HintPlacement::Left,
                      margin);
        set_ui_scale(zoom);
        apply_scale(&line);
        const QMargins m = line.layout()->contentsMargins();
        QCOMPARE(m, QMargins(expected_margin, expected_margin, expected_margin, expected_margin));
        QTEST(line.layout()->spacing(), "spacing");
    }

    void markup_in_the_programs_text_shows_as_rich_text() {
        HintLine line(QStringLiteral("Files are compared by <b>content</b>, not filename."));
        const QFontMetrics metrics(line.label()->font());
        // The tags are not drawn: the label needs less room than the literal text.
        QVERIFY(line.label()->sizeHint().width() < metrics.horizontalAdvance(line.label()->text()));
    }

    void the_dot_stays_centred_on_wrapped_text() {
        HintLine line(QStringLiteral("Security updates until September 2031 · 5 years from each "
                                     "major release, with fixes for every problem reported"),
                      HintPlacement::Left, 0);
        line.label()->setWordWrap(true);
        apply_scale(&line);
        line.resize(220, line.heightForWidth(220));
        line.show();
        QCoreApplication::processEvents();
        const QRect text = line.label()->geometry();
        QVERIFY(text.height() > 2 * line.label()->fontMetrics().height() - 2);
        QVERIFY(qAbs(dot_of(line)->geometry().center().y() - text.center().y()) <= 1);
    }

    // A wrapping hint keeps its text on one line wherever the row has room for
    // it, and breaks it only in a row too narrow for that, never asking for
    // more width than the row has.
    void a_wrapping_hint_breaks_only_where_the_row_is_too_narrow_data() {
        QTest::addColumn<int>("placement");
        QTest::newRow("centred") << int(HintPlacement::Centered);
        QTest::newRow("left") << int(HintPlacement::Left);
    }
    void a_wrapping_hint_breaks_only_where_the_row_is_too_narrow() {
        QFETCH(int, placement);
        const QString text =
            QStringLiteral("No files are deleted — duplicates are moved aside to "
                           "a <b>/duplicates</b> folder you can review or restore.");
        HintLine one_line(text, HintPlacement(placement));
        apply_scale(&one_line);
        const int needed = one_line.sizeHint().width();
        HintLine line(text, HintPlacement(placement));
        line.label()->setWordWrap(true);
        apply_scale(&line);
        QCOMPARE(line.sizeHint().width(), needed);
        QVERIFY(line.minimumSizeHint().width() < needed / 3);
        const int line_height = line.label()->fontMetrics().lineSpacing();

        // Room to spare: one line, as the unwrapped hint shows it.
        line.resize(needed + 200, line.heightForWidth(needed + 200));
        line.show();
        QCoreApplication::processEvents();
        QVERIFY(line.label()->height() < 2 * line_height);
        QCOMPARE(line.label()->width(), one_line.label()->sizeHint().width());

        // Too narrow: two lines inside the row.
        const int narrow = needed * 2 / 3;
        line.resize(narrow, line.heightForWidth(narrow));
        QCoreApplication::processEvents();
        QVERIFY(line.label()->height() >= 2 * line_height);
        QVERIFY(line.label()->geometry().right() < narrow);
    }

    void renders() {
        test::for_each_zoom([](double zoom) {
            Card card(QStringLiteral("Analyze Duplicates"));
            card.body()->addWidget(new HintLine(
                QStringLiteral("Files are compared by <b>content</b>, not filename.")));
            auto* actions = new QHBoxLayout;
            auto* run = new PrimaryButton(QStringLiteral("Find Duplicates"));
            run->setFocusPolicy(Qt::NoFocus);
            actions->addWidget(run);
            actions->addStretch();
            card.body()->addLayout(actions);
            card.body()->addWidget(new HintLine(
                QStringLiteral("No files are deleted — duplicates are moved aside to a "
                               "<b>/duplicates</b> folder you can review or restore."),
                HintPlacement::Centered));
            card.resize(px(560), card.sizeHint().height());
            test::save_render(&card, QStringLiteral("card_hint_line_primary_button"), zoom);
        });
    }
};

QTEST_MAIN(TestHintLine)
#include "test_hint_line.moc"
