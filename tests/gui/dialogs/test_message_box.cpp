// The message boxes through their real buttons and keys: what each shows (badge,
// tone, texts, buttons), what each answer returns, and their pictures.

#include "gui/dialogs/base.h"
#include "gui/dialogs/message_box.h"
#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "gui/theme/scale.h"

#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <functional>

using namespace mervak;
using test::ModalAnswerer;

namespace {

// What a box showed, read while it was open.
struct Look {
    QString glyph;
    // The key of the badge's colour, not a colour value, so it can be compared whatever the theme.
    QString color_key;
    QString tone;
    QStringList labels;  // "objectName:text", top to bottom
    QStringList buttons; // "objectName:text", left to right
    // Filled in step with labels: entry 1 here is the format of labels entry 1.
    QStringList formats; // text format of each label
    // Stays empty when the focus was on something other than a push button.
    QString focused;     // text of the focused button when answered
};

// Joins two steps into one answer: the lambda copies what the open box shows into *look, then the
// given answer closes it. The reading has to happen in here because the show and ask calls return
// only once the box is closed. look must outlive that call.
ModalAnswerer::Answer look_then(Look* look, ModalAnswerer::Answer answer) {
    return ModalAnswerer::with(
        [look](QWidget* w) {
            auto* dialog = qobject_cast<MervakDialog*>(w);
            // A failing check leaves this lambda alone, not the test function, and the fields not
            // yet filled keep their empty defaults. The comparisons in the test then fail as well.
            QVERIFY(dialog != nullptr);
            const QList<DialogBadge*> badges = w->findChildren<DialogBadge*>();
            QCOMPARE(badges.size(), 1);
            look->glyph = badges[0]->glyph();
            look->color_key = badges[0]->color_key();
            look->tone = dialog->frame()->property(TONE_PROPERTY).toString();
            for (QLabel* label : dialog->frame()->findChildren<QLabel*>()) {
                // Labels with other names are passed over, and so is the title, which the tests
                // compare through the answerer's record instead. A box with a heading and a body
                // therefore gives two entries.
                if (!label->objectName().startsWith(QLatin1String("dialog")) ||
                    label->objectName() == QLatin1String("dialogTitle")) {
                    continue;
                }
                look->labels << label->objectName() + u':' + label->text();
                look->formats << (label->textFormat() == Qt::PlainText ? QStringLiteral("plain")
                                                                       : QStringLiteral("other"));
            }
            QList<QPushButton*> buttons = w->findChildren<QPushButton*>();
            // Sorted by position, so the lists state the order on screen and not the order of
            // creation. The expected lists hold no "✕", so the close button in the title bar is
            // not a QPushButton.
            std::sort(buttons.begin(), buttons.end(),
                      [](QPushButton* a, QPushButton* b) { return a->x() < b->x(); });
            for (QPushButton* b : buttons) {
                look->buttons << b->objectName() + u':' + b->text();
            }
            if (auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget())) {
                look->focused = focused->text();
            }
        },
        std::move(answer));
}

using Box = std::function<bool(QWidget* parent)>;

} // namespace

// Lets an answer be stored in a QVariant, which the test data columns need. It must stand outside
// any namespace.
Q_DECLARE_METATYPE(ModalAnswerer::Answer)

class TestMessageBox : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void each_box_shows_its_badge_tone_and_buttons_data() {
        // Selects the call in the test below: 0 is the warning, 1 the information, and 2 the
        // question.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("glyph");
        QTest::addColumn<QString>("color_key");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QStringList>("buttons");
        QTest::newRow("warning") << 0 << "!"
                                 << "danger"
                                 << "danger" << QStringList{"dialogGhost:OK"};
        // Badge colour and frame tone are separate: here an accent badge sits on a neutral frame,
        // while the warning uses danger for both.
        QTest::newRow("info") << 1 << "◆"
                              << "accent"
                              << "neutral" << QStringList{"dialogGhost:OK"};
        QTest::newRow("question") << 2 << "?"
                                  << "accent"
                                  << "neutral"
                                  << QStringList{"dialogGhost:No", "dialogPrimary:Yes"};
    }
    void each_box_shows_its_badge_tone_and_buttons() {
        QFETCH(int, kind);
        Look look;
        // Must exist before the box opens, since the call blocks until something answers it.
        ModalAnswerer answerer(look_then(&look, ModalAnswerer::reject()));
        const QString heading = QStringLiteral("Only folders can be dropped here.");
        // Once the compiler has read the escapes this is C:\Users\ada\<b>x</b>, a path with single
        // backslashes and tags in it.
        const QString body = QStringLiteral("C:\\Users\\ada\\<b>x</b>");
        if (kind == 0) {
            show_warning(nullptr, QStringLiteral("Not a Folder"), heading, body);
        } else if (kind == 1) {
            show_info(nullptr, QStringLiteral("Not a Folder"), heading, body);
        } else {
            ask_question(nullptr, QStringLiteral("Not a Folder"), heading, body);
        }
        // One answer given means that exactly one box opened.
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QStringLiteral("Not a Folder"));
        QTEST(look.glyph, "glyph");
        QTEST(look.color_key, "color_key");
        QTEST(look.tone, "tone");
        QTEST(look.buttons, "buttons");
        // Heading first, then body. The full texts are compared, so a lost backslash or tag would
        // show up.
        QCOMPARE(look.labels, (QStringList{"dialogHeading:" + heading, "dialogBody:" + body}));
        // A folder that looks like markup is shown as written.
        QCOMPARE(look.formats, (QStringList{"plain", "plain"}));
    }

    void a_warning_shows_no_accent_below_its_title_bar() {
        // Starts at -1 so that a box that was not inspected fails the final comparison with 0
        // instead of passing it.
        int limeish = -1;
        ModalAnswerer answerer(ModalAnswerer::with(
            [&limeish](QWidget* w) {
                // The focus can arrive a little after the box opens, so this waits for it. The
                // picture then includes however the focused button is drawn.
                QTRY_VERIFY(QApplication::focusWidget() != nullptr); // "OK" has the focus
                const QImage image = w->grab().toImage();
                // Skips the title bar at the current scale, plus two pixels to stay clear of its
                // lower edge.
                const int top = px(DIALOG_TITLE_BAR_HEIGHT) + 2;
                limeish = 0;
                for (int y = top; y < image.height(); ++y) {
                    for (int x = 0; x < image.width(); ++x) {
                        const QColor c = image.pixelColor(x, y);
                        // Adds 1 for a clearly green pixel. A colour of red 120 and green 200
                        // counts, since 200 is above 90 and the difference is 80; a grey of 200
                        // and 200 does not, since the difference is 0.
                        limeish += c.green() > 90 && c.green() - c.red() > 40;
                    }
                }
            },
            ModalAnswerer::accept()));
        show_warning(nullptr, QStringLiteral("Copy failed"), QStringLiteral("Disk full"),
                     QStringLiteral("The output folder has no space left."));
        QCOMPARE(limeish, 0);
    }

    void an_empty_body_adds_no_label() {
        Look look;
        ModalAnswerer answerer(look_then(&look, ModalAnswerer::click(QStringLiteral("OK"))));
        // The body argument is left out, so its default must count as empty and leave the heading
        // as the sole label.
        show_info(nullptr, QStringLiteral("Done"), QStringLiteral("Nothing to move."));
        QCOMPARE(look.labels, QStringList{"dialogHeading:Nothing to move."});
    }

    void question_answers_data() {
        QTest::addColumn<ModalAnswerer::Answer>("answer");
        QTest::addColumn<bool>("result");
        QTest::newRow("yes") << ModalAnswerer::click(QStringLiteral("Yes")) << true;
        QTest::newRow("no") << ModalAnswerer::click(QStringLiteral("No")) << false;
        // Closing from the title bar counts as a refusal, the same as Escape.
        QTest::newRow("close button") << ModalAnswerer::click(QStringLiteral("✕")) << false;
        QTest::newRow("escape") << ModalAnswerer::key(Qt::Key_Escape) << false;
        // The default button takes the first focus, so Enter answers yes.
        QTest::newRow("enter at once") << ModalAnswerer::key(Qt::Key_Return) << true;
    }
    void question_answers() {
        QFETCH(ModalAnswerer::Answer, answer);
        Look look;
        ModalAnswerer answerer(look_then(&look, answer));
        // The call itself opens the box, and its return value is compared with the row's result
        // column.
        QTEST(ask_question(nullptr, QStringLiteral("Expand All"),
                           QStringLiteral("Expand every folder?"), QString()),
              "result");
        QCOMPARE(answerer.count(), 1);
    }

    void custom_button_texts_keep_their_meaning() {
        {
            // The block ends the first answerer before the second one is set up for the next
            // question.
            Look look;
            ModalAnswerer answerer(look_then(&look, ModalAnswerer::click(QStringLiteral("Close"))));
            // The accepting text comes before the refusing one. "Close" is the yes here, so
            // clicking it returns true even though the word could pass for a way to dismiss the
            // box.
            QVERIFY(ask_question(nullptr, QStringLiteral("Operation in progress"),
                                 QStringLiteral("A tab is still working."), QString(),
                                 QStringLiteral("Close"), QStringLiteral("Keep Working")));
            // The refusing button stays on the left and the accepting one on the right, whatever
            // their texts.
            QCOMPARE(look.buttons,
                     (QStringList{"dialogGhost:Keep Working", "dialogPrimary:Close"}));
            QCOMPARE(look.focused, QStringLiteral("Close"));
        }
        ModalAnswerer answerer(ModalAnswerer::click(QStringLiteral("Keep Working")));
        QVERIFY(!ask_question(nullptr, QStringLiteral("Operation in progress"),
                              QStringLiteral("A tab is still working."), QString(),
                              QStringLiteral("Close"), QStringLiteral("Keep Working")));
    }

    void warning_and_info_return_however_they_are_closed_data() {
        QTest::addColumn<ModalAnswerer::Answer>("answer");
        QTest::newRow("ok") << ModalAnswerer::click(QStringLiteral("OK"));
        QTest::newRow("close button") << ModalAnswerer::click(QStringLiteral("✕"));
        QTest::newRow("escape") << ModalAnswerer::key(Qt::Key_Escape);
    }
    void warning_and_info_return_however_they_are_closed() {
        QFETCH(ModalAnswerer::Answer, answer);
        ModalAnswerer answerer(answer);
        // Two boxes open below, so the same answer is queued twice: the first closes the warning,
        // the second the information.
        answerer.then(answer);
        show_warning(nullptr, QStringLiteral("Analysis failed"), QStringLiteral("Disk error"));
        show_info(nullptr, QStringLiteral("Done"), QStringLiteral("All moved."));
        QCOMPARE(answerer.count(), 2);
        // A box left open would still be the active modal widget and block the rest of the
        // program.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    void a_parent_destroyed_while_the_box_is_open() {
        // On the heap because the answer deletes it while the box is still open; nothing here may
        // touch it afterwards.
        auto* parent = new QWidget;
        parent->show();
        // Runs inside the box's own event loop. Deleting the parent destroys the box as its child,
        // so ask_question has to come back without using the dialog again.
        ModalAnswerer answerer([parent](QWidget*) { delete parent; });
        // The box goes with its parent; the call returns as a refusal, nothing
        // is deleted twice.
        QVERIFY(!ask_question(parent, QStringLiteral("Closing"), QStringLiteral("Sure?")));
        QCOMPARE(answerer.count(), 1);
    }

    void renders() {
        test::for_each_zoom([](double zoom) {
            // Makes an answer that saves the picture and then accepts the box. Name and zoom are
            // captured by value because the answer runs after this helper has returned.
            const auto shoot = [zoom](const QString& name) {
                return ModalAnswerer::with(
                    [name, zoom](QWidget* w) { test::save_render(w, name, zoom); },
                    ModalAnswerer::accept());
            };
            ModalAnswerer answerer;
            // Answers are used up in the order they are queued, so the three calls below must keep
            // this order or the pictures would be saved under the wrong names.
            answerer.then(shoot(QStringLiteral("message_warning")))
                .then(shoot(QStringLiteral("message_info")))
                .then(shoot(QStringLiteral("message_question")));
            show_warning(nullptr, QStringLiteral("Folder not found"),
                         QStringLiteral("That folder does not exist."),
                         QStringLiteral("/home/ada/Pictures/<b>Holiday</b> 2014"));
            show_info(nullptr, QStringLiteral("Nothing Selected"),
                      QStringLiteral("Tick at least one copy to move aside."),
                      QStringLiteral("One copy of every set always stays where it is."));
            ask_question(nullptr, QStringLiteral("Expand All"),
                         QStringLiteral("Expand all 1,204 folders?"),
                         QStringLiteral("Loading every level may take a while on a large drive."),
                         QStringLiteral("Expand"), QStringLiteral("Cancel"));
            // Three answers used means that no box was skipped at this zoom.
            QCOMPARE(answerer.count(), 3);
        });
    }
};

// Supplies main() with an application object, which widgets need before they can be created.
QTEST_MAIN(TestMessageBox)
#include "test_message_box.moc"
