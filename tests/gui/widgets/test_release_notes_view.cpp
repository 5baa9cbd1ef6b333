// The release notes: rows shown literally with the lead highlighted, the well
// as tall as its notes up to the cap, keyboard scrolling, replacement of the
// rows, and the pictures.

#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/widgets/release_notes_view.h"

#include "support/gui/render_shot.h"
#include "support/gui/whole_texts.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace mervak;

namespace {

constexpr int HOST_WIDTH = 416; // the update dialog's body at zoom 1.0

// The view inside a laid-out, shown host of the dialog body's width.
struct Hosted {
    explicit Hosted(double zoom = 1.0) {
        host = std::make_unique<QWidget>();
        host->setObjectName(QStringLiteral("dialogContent"));
        auto* layout = new QVBoxLayout(host.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ReleaseNotesView;
        layout->addWidget(view);
        layout->addStretch();
        host->resize(static_cast<int>(HOST_WIDTH * zoom), 600);
        host->show();
    }
    void fill(const QList<ReleaseNote>& notes, const QString& label = QStringLiteral("L")) {
        view->show_notes(label, QStringLiteral("name"), notes);
        apply_scale(host.get());
        host->layout()->activate();
        view->fit_height();
        QCoreApplication::processEvents();
    }
    std::unique_ptr<QWidget> host;
    ReleaseNotesView* view = nullptr;
};

QList<QLabel*> row_labels(ReleaseNotesView* view, const QString& name) {
    return view->notes_area()->widget()->findChildren<QLabel*>(name);
}

QList<ReleaseNote> many_notes(int n) {
    QList<ReleaseNote> notes;
    for (int i = 0; i < n; ++i) {
        notes.append({QStringLiteral("Note %1").arg(i),
                      QStringLiteral("a longer sentence that wraps onto a second line of the "
                                     "well when the dialog is at its usual width.")});
    }
    return notes;
}

// What a reader sees of a row's rich text.
QString shown_text(const QString& markup) {
    QTextDocument document;
    document.setHtml(markup);
    return document.toPlainText();
}

} // namespace

class TestReleaseNotesView : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void markup_escapes_and_highlights_the_lead_data() {
        QTest::addColumn<QString>("lead");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("markup");
        QTest::addColumn<QString>("shown");
        const QString open = QStringLiteral("<span style=\"color:#EAF5EC;\">");
        QTest::newRow("no lead") << ""
                                 << "Faster scans."
                                 << "Faster scans."
                                 << "Faster scans.";
        QTest::newRow("lead") << "Faster"
                              << "scans." << open + "Faster</span> scans."
                              << "Faster scans.";
        QTest::newRow("markup in both")
            << "<b>Bold</b>"
            << "Tom & \"Jerry's\" <i>x</i> &amp;"
            << open + "&lt;b&gt;Bold&lt;/b&gt;</span> Tom &amp; &quot;Jerry&#x27;s&quot; "
                      "&lt;i&gt;x&lt;/i&gt; &amp;amp;"
            << "<b>Bold</b> Tom & \"Jerry's\" <i>x</i> &amp;";
        QTest::newRow("lead alone") << "Only"
                                    << "" << open + "Only</span> "
                                    << "Only ";
    }
    void markup_escapes_and_highlights_the_lead() {
        QFETCH(QString, lead);
        QFETCH(QString, text);
        QFETCH(QString, markup);
        const ReleaseNote note{lead, text};
        QCOMPARE(ReleaseNotesView::markup(note), markup);
        QTEST(shown_text(ReleaseNotesView::markup(note)), "shown");
    }

    void the_lead_takes_the_palette_colour() {
        const QString* colour = palette().find(QStringLiteral("text_high"));
        QVERIFY(colour != nullptr);
        QVERIFY(ReleaseNotesView::markup({QStringLiteral("a"), QStringLiteral("b")})
                    .contains(QStringLiteral("color:") + *colour + u';'));
    }

    void rows_are_a_dash_beside_a_word_wrapped_rich_label() {
        Hosted hosted;
        hosted.fill({{QStringLiteral("Faster"), QStringLiteral("scans.")},
                     {QString(), QStringLiteral("Fewer <clicks>.")}},
                    QStringLiteral("WHAT\u2019S NEW IN 1.2.0"));
        ReleaseNotesView* view = hosted.view;
        QCOMPARE(view->label()->text(), QStringLiteral("WHAT\u2019S NEW IN 1.2.0"));
        QCOMPARE(view->label()->objectName(), QStringLiteral("sectionLabel"));
        QCOMPARE(view->notes_area()->accessibleName(), QStringLiteral("name"));
        QCOMPARE(view->notes_area()->widget()->objectName(), QStringLiteral("notesHost"));
        const QList<QLabel*> dashes = row_labels(view, QStringLiteral("notesDash"));
        const QList<QLabel*> items = row_labels(view, QStringLiteral("notesItem"));
        QCOMPARE(dashes.size(), 2);
        QCOMPARE(items.size(), 2);
        QCOMPARE(dashes[0]->text(), QStringLiteral("\u2014"));
        QCOMPARE(items[1]->textFormat(), Qt::RichText);
        QVERIFY(items[1]->wordWrap());
        QCOMPARE(shown_text(items[1]->text()), QStringLiteral("Fewer <clicks>."));
        // Dash beside the first line of its note, the text to its right.
        QCOMPARE(dashes[0]->geometry().top(), items[0]->geometry().top());
        QVERIFY(dashes[0]->geometry().right() < items[0]->geometry().left());
        QCOMPARE(view->notes_area()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(view->notes_area()->focusPolicy(), Qt::StrongFocus);
    }

    void fit_height_before_any_notes_changes_nothing() {
        Hosted hosted;
        const int before = hosted.view->notes_area()->height();
        hosted.view->fit_height();
        QCOMPARE(hosted.view->notes_area()->height(), before);
        QVERIFY(hosted.view->rows() == nullptr);
    }

    void a_few_notes_make_the_well_exactly_as_tall_as_its_rows() {
        Hosted hosted;
        hosted.fill({{QStringLiteral("Faster"), QStringLiteral("scans.")},
                     {QString(), QStringLiteral("Smaller installer.")}});
        QScrollArea* area = hosted.view->notes_area();
        const int frame = 2 * area->frameWidth();
        const int rows = hosted.view->rows()->totalHeightForWidth(area->width() - frame);
        QCOMPARE(area->height(), rows + frame);
        QVERIFY(area->height() < px(ReleaseNotesView::MAX_HEIGHT));
        QVERIFY(!area->verticalScrollBar()->isVisible());
        QCOMPARE(area->verticalScrollBar()->maximum(), 0);
    }

    void many_notes_cap_the_well_and_scroll_by_keyboard_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("cap");
        QTest::newRow("zoom 1.0") << 1.0 << 168;
        QTest::newRow("zoom 1.5") << 1.5 << 252;
    }
    void many_notes_cap_the_well_and_scroll_by_keyboard() {
        QFETCH(double, zoom);
        test::theme_at_zoom(zoom);
        Hosted hosted(zoom);
        hosted.fill(many_notes(12));
        QScrollArea* area = hosted.view->notes_area();
        QTEST(area->height(), "cap");
        QScrollBar* bar = area->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->width(), px(ReleaseNotesView::SCROLLBAR_WIDTH));
        QCOMPARE(bar->value(), 0);
        area->setFocus();
        QTest::keyClick(area, Qt::Key_Down);
        QVERIFY(bar->value() > 0);
        const int after_down = bar->value();
        QTest::keyClick(area, Qt::Key_PageDown);
        QVERIFY(bar->value() > after_down);
        QCOMPARE(area->horizontalScrollBar()->maximum(), 0);
        test::theme_at_zoom(1.0);
    }

    void a_second_fill_replaces_every_row_and_scrolls_back_to_the_top() {
        Hosted hosted;
        hosted.fill(many_notes(12), QStringLiteral("first"));
        hosted.view->notes_area()->verticalScrollBar()->setValue(40);
        QPointer<QWidget> old_host = hosted.view->notes_area()->widget();
        hosted.fill({{QStringLiteral("Only"), QStringLiteral("one.")}}, QStringLiteral("second"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(old_host.isNull());
        QCOMPARE(hosted.view->label()->text(), QStringLiteral("second"));
        QCOMPARE(row_labels(hosted.view, QStringLiteral("notesItem")).size(), 1);
        QCOMPARE(hosted.view->notes_area()->verticalScrollBar()->value(), 0);
        QVERIFY(hosted.view->notes_area()->height() < px(ReleaseNotesView::MAX_HEIGHT));
    }

    void no_notes_leave_only_the_margins() {
        Hosted hosted;
        hosted.fill({});
        QVERIFY(row_labels(hosted.view, QStringLiteral("notesItem")).isEmpty());
        QScrollArea* area = hosted.view->notes_area();
        QCOMPARE(area->height(), 2 * area->frameWidth() + px(11) + px(11));
    }

    // A signed manifest with 20,000 notes once froze the window for over a
    // minute: the view holds its caps' worth and counts the rest.
    void the_view_holds_at_most_its_cap_of_notes_data() {
        QTest::addColumn<int>("notes");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("last");
        const int cap = ReleaseNotesView::MAX_NOTES;
        QTest::newRow("at the cap") << cap << cap << QStringLiteral("Note %1").arg(cap - 1);
        QTest::newRow("one past it") << cap + 1 << cap + 1 << QStringLiteral("\u2026and 1 more");
        QTest::newRow("20,000") << 20000 << cap + 1
                                << QStringLiteral("\u2026and %1 more")
                                       .arg(QLocale(QLocale::English).toString(20000 - cap));
    }
    void the_view_holds_at_most_its_cap_of_notes() {
        QFETCH(int, notes);
        QFETCH(int, rows);
        QFETCH(QString, last);
        Hosted hosted;
        hosted.fill(many_notes(notes));
        QCOMPARE(hosted.view->rows()->count(), rows);
        QCOMPARE(row_labels(hosted.view, QStringLiteral("notesDash")).size(),
                 std::min(notes, ReleaseNotesView::MAX_NOTES));
        const QList<QLabel*> items = row_labels(hosted.view, QStringLiteral("notesItem"));
        QCOMPARE(items.size(), rows);
        QVERIFY2(shown_text(items.last()->text()).startsWith(last),
                 qPrintable(items.last()->text()));
        QCOMPARE(hosted.view->notes_area()->height(), px(ReleaseNotesView::MAX_HEIGHT));
    }

    void a_long_note_is_cut_at_its_cap_data() {
        const int cap = ReleaseNotesView::MAX_NOTE_CHARS;
        const QString face = QStringLiteral("\U0001F600"); // two UTF-16 units
        QTest::addColumn<QString>("lead");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown_lead");
        QTest::addColumn<QString>("shown_text");
        QTest::newRow("at the cap") << QString(10, u'L') << QString(cap - 10, u't')
                                    << QString(10, u'L') << QString(cap - 10, u't');
        QTest::newRow("a long text")
            << QString(10, u'L') << QString(100000, u't') << QString(10, u'L')
            << QString(cap - 11, u't') + QChar(0x2026);
        QTest::newRow("a long lead") << QString(100000, u'L') << QStringLiteral("text")
                                     << QString(cap - 1, u'L') + QChar(0x2026) << QString();
        QTest::newRow("never inside a character")
            << QString() << QString(cap - 2, u't') + face + face << QString()
            << QString(cap - 2, u't') + QChar(0x2026);
        QTest::newRow("never before its mark")
            << QString() << QString(cap - 2, u't') + QStringLiteral("e\u0301e\u0301") << QString()
            << QString(cap - 2, u't') + QChar(0x2026);
    }
    void a_long_note_is_cut_at_its_cap() {
        QFETCH(QString, lead);
        QFETCH(QString, text);
        const ReleaseNote shown = ReleaseNotesView::capped({lead, text});
        QTEST(shown.lead, "shown_lead");
        QTEST(shown.text, "shown_text");
        QVERIFY(shown.lead.size() + shown.text.size() <= ReleaseNotesView::MAX_NOTE_CHARS);
    }

    void pictures_with_every_text_whole() {
        test::for_each_zoom([](double zoom) {
            Hosted hosted(zoom);
            hosted.fill({{QStringLiteral("Faster scans."),
                          QStringLiteral("Large folders are listed in half the time.")},
                         {QStringLiteral("Clearer moves."),
                          QStringLiteral("The confirmation names every folder it touches.")},
                         {QString(), QStringLiteral("Fixes for <names> & \"quotes\".")}},
                        QStringLiteral("WHAT\u2019S NEW IN 1.2.0"));
            hosted.host->resize(hosted.host->width(), hosted.view->sizeHint().height());
            test::save_render(hosted.host.get(), QStringLiteral("release_notes"), zoom);
            VERIFY_TEXTS_WHOLE(hosted.host.get());
            Hosted many(zoom);
            many.fill(many_notes(8), QStringLiteral("WHAT\u2019S NEW IN 2.0"));
            many.host->resize(many.host->width(), many.view->sizeHint().height());
            test::save_render(many.host.get(), QStringLiteral("release_notes_capped"), zoom);
            VERIFY_TEXTS_WHOLE(many.host.get());
            // Past the cap, scrolled to its end: the last notes, then the count of the rest.
            Hosted more(zoom);
            more.fill(many_notes(ReleaseNotesView::MAX_NOTES + 1234),
                      QStringLiteral("WHAT\u2019S NEW IN 3.0"));
            more.host->resize(more.host->width(), more.view->sizeHint().height());
            QScrollBar* bar = more.view->notes_area()->verticalScrollBar();
            bar->setValue(bar->maximum());
            test::save_render(more.host.get(), QStringLiteral("release_notes_past_the_cap"), zoom);
            VERIFY_TEXTS_WHOLE(more.host.get());
        });
    }
};

QTEST_MAIN(TestReleaseNotesView)
#include "test_release_notes_view.moc"
