// The card: its header and body layouts at each zoom (however late it is first
// shown), the drag-over look that moves nothing, and its pictures.

#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "gui/theme/scale.h"
#include "gui/widgets/card.h"

#include "support/gui/render_shot.h"
#include "support/gui/whole_texts.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace mervak;

namespace {

QMargins margins_of(QLayout* layout) {
    return layout->contentsMargins();
}

// Lists the root's own rectangle first, then every descendant at any depth, mapped into the root's
// coordinates so that a shift inside a nested layout shows too. Two lists can be compared entry by
// entry only while no widget is added or removed between the calls.
QList<QRect> child_geometries(QWidget* root) {
    QList<QRect> out{root->geometry()};
    for (QWidget* w : root->findChildren<QWidget*>()) {
        out << QRect(w->mapTo(root, QPoint(0, 0)), w->size());
    }
    return out;
}

// Finds the dot by its object name. A renamed dot gives null here, and the callers use the result
// without a check.
QLabel* dot_of(Card& card) {
    return card.header()->findChild<QLabel*>(QStringLiteral("cardDot"));
}

} // namespace

// Each test builds its own Card on the stack. Widgets made with new and put in its body or header
// become children of the card and are deleted with it.
class TestCard : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }
    // Runs before each test and each data row, so a test may leave any zoom behind.
    void init() { test::theme_at_zoom(1.0); }

    void title_is_shown_in_capitals() {
        Card card(QStringLiteral("Operation Log"));
        QCOMPARE(card.label()->text(), QStringLiteral("OPERATION LOG"));
        QCOMPARE(card.label()->objectName(), QStringLiteral("cardLabel"));
        // A later title goes through the same change to capitals as the one given to the
        // constructor.
        card.set_label(QStringLiteral("First Set of Directories"));
        QCOMPARE(card.label()->text(), QStringLiteral("FIRST SET OF DIRECTORIES"));
        // A title is never read as markup.
        card.set_label(QStringLiteral("<b>x</b>"));
        QCOMPARE(card.label()->textFormat(), Qt::PlainText);
    }

    void layouts_follow_the_zoom_data() {
        QTest::addColumn<bool>("flush");
        // The zoom at construction and the zoom at the first show are separate columns, so a card
        // that measured itself only in its constructor would fail the rows where they differ.
        QTest::addColumn<double>("built_at");
        QTest::addColumn<double>("shown_at");
        QTest::addColumn<QMargins>("header");
        QTest::addColumn<int>("header_spacing");
        QTest::addColumn<QMargins>("body");
        QTest::addColumn<int>("body_spacing");
        QTest::addColumn<int>("dot");
        // QMargins takes left, top, right, bottom. The flush card differs in two places: its
        // header has 14 above instead of 16, and its body has no margins at all.
        QTest::newRow("normal 1.0") << false << 1.0 << 1.0 << QMargins(18, 16, 18, 14) << 7
                                    << QMargins(18, 0, 18, 16) << 12 << 6;
        QTest::newRow("flush 1.0") << true << 1.0 << 1.0 << QMargins(18, 14, 18, 14) << 7
                                   << QMargins(0, 0, 0, 0) << 12 << 6;
        // 7 × 1.5 = 10.5 goes to the even 10.
        QTest::newRow("normal 1.5") << false << 1.5 << 1.5 << QMargins(27, 24, 27, 21) << 10
                                    << QMargins(27, 0, 27, 24) << 18 << 9;
        QTest::newRow("flush 1.5") << true << 1.5 << 1.5 << QMargins(27, 21, 27, 21) << 10
                                   << QMargins(0, 0, 0, 0) << 18 << 9;
        // The expected numbers are those of the plain 1.5 row: 18 × 1.5 = 27, 16 × 1.5 = 24, 14 ×
        // 1.5 = 21. Nothing of the zoom at construction may remain.
        QTest::newRow("built at 1.0, first shown at 1.5")
            << false << 1.0 << 1.5 << QMargins(27, 24, 27, 21) << 10 << QMargins(27, 0, 27, 24)
            << 18 << 9;
        QTest::newRow("flush built at 1.0, first shown at 1.5")
            << true << 1.0 << 1.5 << QMargins(27, 21, 27, 21) << 10 << QMargins(0, 0, 0, 0) << 18
            << 9;
    }
    void layouts_follow_the_zoom() {
        QFETCH(bool, flush);
        QFETCH(double, built_at);
        QFETCH(double, shown_at);
        set_ui_scale(built_at);
        Card card(QStringLiteral("Results"), flush);
        card.body()->addWidget(new QListWidget);
        // Must stand between building and showing. The body already has its list by now, so the
        // new zoom has to reach a finished layout.
        set_ui_scale(shown_at);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));

        // QTEST compares with the data column of that name directly, which is why these columns
        // have no QFETCH.
        QTEST(margins_of(card.header_layout()), "header");
        QTEST(card.header_layout()->spacing(), "header_spacing");
        QTEST(margins_of(card.body()), "body");
        QTEST(card.body()->spacing(), "body_spacing");
        QFETCH(int, dot);
        QCOMPARE(dot_of(card)->size(), QSize(dot, dot));
        // The outer layout adds no space of its own at any zoom, so all the room around the
        // content comes from the header and body margins.
        QCOMPARE(margins_of(card.layout()), QMargins(0, 0, 0, 0));
        QCOMPARE(card.layout()->spacing(), 0);
        QCOMPARE(card.header()->objectName(),
                 flush ? QStringLiteral("cardHeaderDivider") : QStringLiteral("cardHeader"));
    }

    // Uses one card through three shows. Coming back to 1.0 must give exactly the first numbers
    // again, so no scaled value may carry over from one show to the next. The margins are read
    // straight after show(), without waiting for events, so they must be applied by then.
    void every_show_applies_the_current_zoom() {
        Card card(QStringLiteral("Results"));
        card.show();
        QCOMPARE(margins_of(card.body()), QMargins(18, 0, 18, 16));
        card.hide();
        set_ui_scale(1.5);
        card.show();
        QCOMPARE(margins_of(card.body()), QMargins(27, 0, 27, 24));
        card.hide();
        set_ui_scale(1.0);
        card.show();
        QCOMPARE(margins_of(card.body()), QMargins(18, 0, 18, 16));
    }

    void drag_over_look_moves_nothing_data() {
        QTest::addColumn<bool>("flush");
        QTest::addColumn<double>("zoom");
        QTest::newRow("normal 1.0") << false << 1.0;
        QTest::newRow("flush 1.0") << true << 1.0;
        QTest::newRow("normal 1.5") << false << 1.5;
    }
    void drag_over_look_moves_nothing() {
        QFETCH(bool, flush);
        QFETCH(double, zoom);
        test::theme_at_zoom(zoom);
        Card card(QStringLiteral("Move Duplicates Aside From"), flush);
        auto* list = new QListWidget;
        list->addItem(QStringLiteral("/home/ada/Pictures"));
        card.body()->addWidget(list);
        card.body()->addWidget(new QPushButton(QStringLiteral("Select Directories…")));
        card.resize(420, 260);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QVERIFY(!card.property(DRAG_ACTIVE_PROPERTY).isValid()); // a new card has none
        // Taken once the window is exposed, when the layouts have settled; an earlier list could
        // differ for reasons that have nothing to do with the drag.
        const QList<QRect> before = child_geometries(&card);
        const QMargins contents = card.contentsMargins();

        card.set_drag_active(true);
        // Lets pending layout and style events run first. Without this a move caused by the new
        // look could still be waiting when the rectangles are compared.
        QCoreApplication::processEvents();
        QCOMPARE(card.property(DRAG_ACTIVE_PROPERTY), QVariant(true));
        QCOMPARE(card.label()->property(DRAG_ACTIVE_PROPERTY), QVariant(true));
        QCOMPARE(child_geometries(&card), before);
        QCOMPARE(card.contentsMargins(), contents);

        card.set_drag_active(false);
        QCoreApplication::processEvents();
        // After the first drag the property stays on the card as false and does not become invalid
        // again, so code that reads it must look at the value and not at whether it exists.
        QCOMPARE(card.property(DRAG_ACTIVE_PROPERTY), QVariant(false));
        QCOMPARE(card.label()->property(DRAG_ACTIVE_PROPERTY), QVariant(false));
        QCOMPARE(child_geometries(&card), before);
        // Neither the strip nor the dot ever carries the property.
        QVERIFY(!card.header()->property(DRAG_ACTIVE_PROPERTY).isValid());
        QVERIFY(!dot_of(card)->property(DRAG_ACTIVE_PROPERTY).isValid());
    }

    void drag_over_look_changes_the_paint() {
        Card card(QStringLiteral("Folders"));
        card.body()->addWidget(new QListWidget);
        card.resize(300, 200);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        const QImage normal = card.grab().toImage();
        card.set_drag_active(true);
        const QImage washed = card.grab().toImage();
        // Inside the card, away from its children: the wash replaces the card colour.
        const QPoint inside(card.width() - 6, card.height() - 6);
        // The point lies 6 pixels in from the right and bottom edges, within the body margins of
        // 18 and 16 at zoom 1.0, so the list cannot cover it.
        QVERIFY(normal.pixel(inside) != washed.pixel(inside));
    }

    void header_widgets_sit_at_the_right_end_in_order() {
        Card card(QStringLiteral("Results"));
        auto* first = new QLabel(QStringLiteral("1.20 s"));
        auto* second = new QPushButton(QStringLiteral("Expand"));
        card.add_header_widget(first);
        card.add_header_widget(second);
        card.resize(500, 200);
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        // The widget added last ends exactly at the right margin. QRect::right() is the last
        // column inside the rectangle on both sides of the comparison, so no extra 1 is needed.
        QCOMPARE(second->geometry().right(),
                 card.header()->rect().right() - card.header_layout()->contentsMargins().right());
        QVERIFY(first->geometry().right() < second->geometry().left());
        // A wide gap after the title shows that the free width goes between the title and the
        // added widgets, and not behind them.
        QVERIFY(first->geometry().left() > card.label()->geometry().right() + 100);
        const int middle = card.header()->rect().center().y();
        // QRect::center() works in whole pixels, so an odd and an even height can differ by one
        // even when both are centred.
        QVERIFY(qAbs(first->geometry().center().y() - middle) <= 1);
        QVERIFY(qAbs(second->geometry().center().y() - middle) <= 1);
        // Extra height goes to the body, never to the strip.
        QCOMPARE(card.header()->height(), card.header()->sizeHint().height());
    }

    void renders_with_every_text_whole() {
        // The cards are built inside the callback, so each zoom gets fresh ones and no drag-over
        // look or size carries over.
        test::for_each_zoom([](double zoom) {
            Card normal(QStringLiteral("Move Duplicates Aside From"));
            auto* list = new QListWidget;
            list->addItems({QStringLiteral("/home/ada/Pictures"), QStringLiteral("/media/backup")});
            // The items must be in the list already, because sizeHintForRow(0) gives -1 for an
            // empty one. The height is two rows plus a scaled allowance.
            list->setFixedHeight(list->sizeHintForRow(0) * 2 + px(20));
            normal.body()->addWidget(list);
            auto* row = new QHBoxLayout;
            row->addWidget(new QPushButton(QStringLiteral("Select Directories…")));
            row->addWidget(new QPushButton(QStringLiteral("Clear All")));
            row->addStretch();
            normal.body()->addLayout(row);
            // Takes the size hint but at least 440 pixels of width; the height stays as hinted,
            // since expandedTo with 0 changes nothing there.
            normal.resize(normal.sizeHint().expandedTo(QSize(440, 0)) * 1);
            const QImage at_rest = test::save_render(&normal, QStringLiteral("card"), zoom);
            VERIFY_TEXTS_WHOLE(&normal);
            const QSize size_at_rest = normal.size();
            normal.set_drag_active(true);
            const QImage drag_over =
                test::save_render(&normal, QStringLiteral("card_drag_over"), zoom);
            VERIFY_TEXTS_WHOLE(&normal);
            // The drag-over look shows, and the card keeps its size.
            QVERIFY(drag_over != at_rest);
            QCOMPARE(normal.size(), size_at_rest);

            Card flush(QStringLiteral("Results"), true);
            auto* table = new QListWidget;
            table->addItems({QStringLiteral("holiday.jpg"), QStringLiteral("holiday (1).jpg")});
            flush.body()->addWidget(table);
            flush.add_header_widget(new QLabel(QStringLiteral("0.42 s")));
            flush.resize(440, 200);
            test::save_render(&flush, QStringLiteral("card_flush"), zoom);
            VERIFY_TEXTS_WHOLE(&flush);
        });
    }
};

QTEST_MAIN(TestCard)
#include "test_card.moc"
