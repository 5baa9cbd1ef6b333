// The support line as a widget: a left-packed hint line without margin whose
// word-wrapped label breaks only after the middle dot when the room runs short.

#include "gui/dialogs/support_line.h"
#include "gui/widgets/hint_line.h"

#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QTest>
#include <QTextLayout>
#include <QVBoxLayout>

#include <memory>

using namespace mervak;

namespace {

// The lines the label's text is laid out in at `width`.
QStringList laid_out_lines(const QLabel* label, int width) {
    // A label does not tell where it breaks its text, so the same text and font are laid out here
    // a second time with word wrapping, and the breaks are read from that layout.
    QTextLayout layout(label->text(), label->font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width has to be set before textLength is read, since it decides how much text the
        // line takes. The space at a break stays with the line it ends, which is why the first
        // line is expected to end in one.
        line.setLineWidth(width);
        lines << label->text().mid(line.textStart(), line.textLength());
    }
    layout.endLayout();
    return lines;
}

} // namespace

// The sandbox is a member, so it is in place before the first test slot runs and until the last
// has ended.
class TestSupportLineWidget : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void a_new_left_packed_hint_line_each_call() {
        std::unique_ptr<HintLine> first(support_line());
        std::unique_ptr<HintLine> second(support_line());
        QVERIFY(first.get() != second.get());
        QCOMPARE(first->objectName(), QStringLiteral("supportLine"));
        QCOMPARE(first->label()->text(), support_line_text());
        QVERIFY(first->label()->wordWrap());
        QCOMPARE(first->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
        // Dot and text packed to the left: the layout ends with the free width.
        QVERIFY(first->layout()->itemAt(first->layout()->count() - 1)->spacerItem() != nullptr);
        QVERIFY(first->layout()->itemAt(0)->spacerItem() == nullptr);
    }

    void too_narrow_it_breaks_after_the_middle_dot_only() {
        std::unique_ptr<HintLine> line(support_line());
        line->ensurePolished();
        const QFontMetrics metrics(line->label()->font());
        const int whole = metrics.horizontalAdvance(line->label()->text());
        // Two thirds of the full width is too little for one line and enough for two: a text 300
        // pixels wide is given 200, so exactly one break is forced and its place can be checked.
        const QStringList lines = laid_out_lines(line->label(), whole * 2 / 3);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QStringLiteral("2031\u00A0\u00B7 ")));
        QVERIFY(lines[1].startsWith(QStringLiteral("5\u00A0years")));
    }

    void pictures() {
        test::for_each_zoom([](double zoom) {
            QWidget host;
            host.setObjectName(QStringLiteral("dialogContent"));
            auto* layout = new QVBoxLayout(&host);
            // The layout makes host the parent of the line, so host deletes it; the other tests
            // have no parent and own theirs through a unique_ptr.
            layout->addWidget(support_line());
            host.resize(static_cast<int>(300 * zoom), 60);
            test::save_render(&host, QStringLiteral("support_line_narrow"), zoom);
        });
    }
};

QTEST_MAIN(TestSupportLineWidget)
#include "test_support_line_widget.moc"
