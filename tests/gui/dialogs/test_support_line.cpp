#include "gui/dialogs/support_line.h"
#include "gui/theme/scale.h"
#include "gui/widgets/card.h"
#include "gui/widgets/hint_line.h"

#include "support/gui/render_shot.h"
#include "support/gui/whole_texts.h"
#include "support/settings_sandbox.h"

#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <memory>

using namespace mervak;

namespace {

// The lines `text` falls into at `width` in `font`.
QStringList wrapped(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
    }
    layout.endLayout();
    QStringList lines;
    for (int i = 0; i < layout.lineCount(); ++i) {
        const QTextLine line = layout.lineAt(i);
        lines << text.mid(line.textStart(), line.textLength());
    }
    return lines;
}

} // namespace

class TestSupportLine : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }
    void init() { test::theme_at_zoom(1.0); }

    void the_widget_is_a_bare_wrapping_hint() {
        std::unique_ptr<HintLine> line(support_line());
        QCOMPARE(line->objectName(), QStringLiteral("supportLine"));
        QCOMPARE(line->label()->text(), support_line_text());
        QVERIFY(line->label()->wordWrap());
        apply_scale(line.get());
        QCOMPARE(line->layout()->contentsMargins(), QMargins(0, 0, 0, 0));
        // Each call builds a new line.
        std::unique_ptr<HintLine> other(support_line());
        QVERIFY(other.get() != line.get());
    }

    void too_narrow_it_breaks_after_the_middle_dot() {
        std::unique_ptr<HintLine> line(support_line());
        apply_scale(line.get());
        const QFont font = line->label()->font();
        const QString text = support_line_text();
        const int first = QFontMetrics(font).horizontalAdvance(text.left(text.indexOf(u' ')));
        const int whole = QFontMetrics(font).horizontalAdvance(text);
        const int width = (first + whole) / 2; // the first part fits, the whole does not
        QVERIFY(first < width && width < whole);
        const QStringList lines = wrapped(text, font, width);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].endsWith(QStringLiteral("2031\u00A0\u00B7 ")));
        QVERIFY(lines[1].startsWith(QStringLiteral("5\u00A0years")));
        // The shown label grows to the second line at that width.
        line->resize(width + 20, line->heightForWidth(width + 20));
        line->show();
        QCoreApplication::processEvents();
        QVERIFY(line->label()->height() >= 2 * line->label()->fontMetrics().height() - 2);
        // With room for the whole, it is one line.
        line->resize(whole + 60, line->heightForWidth(whole + 60));
        QCoreApplication::processEvents();
        QVERIFY(line->label()->height() < 2 * line->label()->fontMetrics().height() - 2);
    }

    void renders_with_every_text_whole() {
        test::for_each_zoom([](double zoom) {
            for (const auto& [name, width] :
                 {std::pair<QString, int>{QStringLiteral("support_line_wide"), 640},
                  std::pair<QString, int>{QStringLiteral("support_line_narrow"), 300}}) {
                Card card(QStringLiteral("About"));
                card.body()->addWidget(support_line());
                // Sized once shown, when the style sheet's fonts are in place.
                card.show();
                QCoreApplication::processEvents();
                card.resize(px(width), card.heightForWidth(px(width)));
                test::save_render(&card, name, zoom);
                VERIFY_TEXTS_WHOLE(&card);
            }
        });
    }

    void the_month_is_english_whatever_the_locale_data() {
        QTest::addColumn<QLocale>("locale");
        QTest::newRow("English") << QLocale(QLocale::English);
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany);
        QTest::newRow("Japanese") << QLocale(QLocale::Japanese, QLocale::Japan);
    }
    void the_month_is_english_whatever_the_locale() {
        QFETCH(QLocale, locale);
        const QLocale saved;
        QLocale::setDefault(locale);
        const QString month = support_until_month();
        const QString line = support_line_text();
        QLocale::setDefault(saved);
        QCOMPARE(month, QStringLiteral("September 2031"));
        QVERIFY(line.contains(QStringLiteral("September\u00A02031")));
    }

    void the_line_reads_as_one_phrase_with_one_break() {
        const QString line = support_line_text();
        QString readable = line;
        readable.replace(NO_BREAK_SPACE, u' ');
        QCOMPARE(readable,
                 QStringLiteral("Security updates until September 2031 \u00B7 5 years from each "
                                "major release"));
        QCOMPARE(line.count(u' '), 1);
        QCOMPARE(line.count(NO_BREAK_SPACE), 10);
        QCOMPARE(line.indexOf(u' '), line.indexOf(QChar(0x00B7)) + 1);
    }

    void the_line_may_wrap_only_after_the_middle_dot() {
        const QString line = support_line_text();
        QTextBoundaryFinder finder(QTextBoundaryFinder::Line, line);
        QList<qsizetype> breaks;
        for (qsizetype at = finder.toNextBoundary(); at > 0 && at < line.size();
             at = finder.toNextBoundary()) {
            breaks << at;
        }
        QCOMPARE(breaks, QList<qsizetype>{line.indexOf(u' ') + 1});
        QVERIFY(line.left(breaks.first()).endsWith(QStringLiteral("2031\u00A0\u00B7 ")));
        QVERIFY(line.mid(breaks.first()).startsWith(QStringLiteral("5\u00A0years")));
    }
};

QTEST_MAIN(TestSupportLine)
#include "test_support_line.moc"
