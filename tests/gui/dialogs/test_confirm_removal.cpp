// The move-aside confirmation through its real buttons, keys and tick box: every
// answer with and without the tick, the stored opt-out, what it shows, and its
// pictures.

#include "gui/dialogs/base.h"
#include "gui/dialogs/confirm_removal.h"
#include "gui/settings.h"
#include "gui/theme/loader.h"

#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace mervak;
using test::ModalAnswerer;

// Opens the move-aside confirmation again and again and answers it as a user would, then checks
// the returned bool, the stored opt-out and the widgets on show. Each test sets up a ModalAnswerer
// before it calls confirm_removal, because that call returns only once the dialog has been
// answered. What the answerer's callback gathers from the live dialog is compared after the call.
// The tests share one stored setting, the opt-out, which is cleared before each of them. The
// metatype declaration lets an answer be a column of the data table.
Q_DECLARE_METATYPE(ModalAnswerer::Answer)

namespace {

// Puts a click on the tick box in front of the given answer, so one table can run the same answer
// with and without the tick. A failed QVERIFY leaves only the lambda, not the test function, but
// the failure is still recorded.
ModalAnswerer::Answer tick_then(ModalAnswerer::Answer answer) {
    return ModalAnswerer::with(
        [](QWidget* w) {
            auto* box = w->findChild<QCheckBox*>(QStringLiteral("dialogOptOut"));
            QVERIFY(box != nullptr);
            box->click();
            QVERIFY(box->isChecked());
        },
        std::move(answer));
}

// The second path holds markup characters on purpose: read as rich text, it would lose its tags
// and show a bold x. The order matters too, since the expected text lists the folders in this
// order.
const QStringList FOLDERS = {QStringLiteral("/home/ada/Pictures"),
                             QStringLiteral("/home/ada/<b>x</b>"),
                             QStringLiteral("/media/backup/Camera Roll")};

// Gives null when no label has the name. Two labels here are named dialogBody, so a lookup by that
// name yields just one of them.
QLabel* label_named(QWidget* dialog, const QString& name) {
    return dialog->findChild<QLabel*>(name);
}

} // namespace

// The sandbox is a member, so it is in place before the first test reads a setting and lasts until
// the last one has run.
class TestConfirmRemoval : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }
    // Runs before every test function and every data row. Without it the opt-out stored by the row
    // "yes, ticked" would make the row "no" return true with no dialog shown.
    void init() { settings().remove(QString::fromLatin1(SKIP_REMOVE_CONFIRM_KEY)); }

    // The tick counts only together with "Yes": of the nine rows, just "yes, ticked" expects a
    // stored opt-out. The other ticked rows expect the tick to be dropped with the refusal.
    void answers_and_the_tick_box_data() {
        QTest::addColumn<ModalAnswerer::Answer>("answer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<bool>("stored");
        const auto yes = ModalAnswerer::click(QStringLiteral("Yes"));
        const auto no = ModalAnswerer::click(QStringLiteral("No"));
        const auto close = ModalAnswerer::click(QStringLiteral("✕"));
        const auto escape = ModalAnswerer::key(Qt::Key_Escape);
        // "No" has the focus, so Enter right after opening answers "No".
        const auto enter = ModalAnswerer::key(Qt::Key_Return);
        QTest::newRow("yes") << yes << true << false;
        QTest::newRow("yes, ticked") << tick_then(yes) << true << true;
        QTest::newRow("no") << no << false << false;
        QTest::newRow("no, ticked") << tick_then(no) << false << false;
        QTest::newRow("close button, ticked") << tick_then(close) << false << false;
        QTest::newRow("escape") << escape << false << false;
        QTest::newRow("escape, ticked") << tick_then(escape) << false << false;
        QTest::newRow("enter at once") << enter << false << false;
        QTest::newRow("enter at once, ticked") << tick_then(enter) << false << false;
    }
    void answers_and_the_tick_box() {
        QFETCH(ModalAnswerer::Answer, answer);
        QFETCH(bool, stored);
        ModalAnswerer answerer(answer);
        // QTEST compares with the "result" column by itself, which is why that column is not
        // fetched above.
        QTEST(confirm_removal(nullptr, QStringLiteral("Move duplicates aside from:"), FOLDERS),
              "result");
        // One answer given proves that the dialog really opened, and that the result did not come
        // from an opt-out left behind.
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(skip_remove_confirm(), stored);
        // Only a stored opt-out writes anything.
        QCOMPARE(settings().contains(QString::fromLatin1(SKIP_REMOVE_CONFIRM_KEY)), stored);
    }

    void once_opted_out_no_dialog_is_shown() {
        {
            // The inner scope ends this answerer before the next one is made, so the two never
            // wait for dialogs at the same time.
            ModalAnswerer answerer(tick_then(ModalAnswerer::click(QStringLiteral("Yes"))));
            QVERIFY(confirm_removal(nullptr, QStringLiteral("Lead"), FOLDERS));
            QCOMPARE(answerer.count(), 1);
        }
        // A rejected dialog would return false, so the two true results below can only come from
        // the stored opt-out.
        ModalAnswerer answerer(ModalAnswerer::reject());
        QVERIFY(confirm_removal(nullptr, QStringLiteral("Lead"), FOLDERS));
        QVERIFY(confirm_removal(nullptr, QStringLiteral("Lead"), {}));
        QCOMPARE(answerer.count(), 0);
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }

    void shows_lead_folders_promise_and_question() {
        QStringList texts;
        QStringList names;
        QList<Qt::TextFormat> formats;
        QString focused;
        QString default_button;
        QStringList buttons;
        bool hint_spans_the_body = false;
        bool opt_out_left_of_buttons = false;
        ModalAnswerer answerer(ModalAnswerer::with(
            [&](QWidget* w) {
                auto* dialog = qobject_cast<MervakDialog*>(w);
                QCOMPARE(dialog->width(), 480);
                // Keeps the labels whose object name starts with "dialog", except the title, in
                // the order findChildren gives them.
                for (QLabel* label : dialog->frame()->findChildren<QLabel*>()) {
                    if (label->objectName().startsWith(QLatin1String("dialog")) &&
                        label->objectName() != QLatin1String("dialogTitle")) {
                        names << label->objectName();
                        texts << label->text();
                        formats << label->textFormat();
                    }
                }
                // Focus may arrive only after some events have run, so this waits for it; the next
                // line dereferences the focused widget.
                QTRY_VERIFY(QApplication::focusWidget() != nullptr);
                focused = qobject_cast<QPushButton*>(QApplication::focusWidget())->text();
                for (QPushButton* b : w->findChildren<QPushButton*>()) {
                    buttons << b->text();
                    if (b->isDefault() && b != QApplication::focusWidget()) {
                        default_button = b->text();
                    }
                }
                // Maps to the dialog's own coordinates, so that widgets with different parents can
                // be compared.
                const auto x_of = [w](QWidget* c) { return c->mapTo(w, QPoint()).x(); };
                QLabel* hint = label_named(w, QStringLiteral("dialogFooterNote"));
                QLabel* lead = label_named(w, QStringLiteral("dialogBody"));
                // The hint must start more than 30 pixels left of the lead, 30 being the badge
                // width checked below: with the lead at 70, the hint has to start before 40.
                hint_spans_the_body = x_of(hint) < x_of(lead) - 30;
                auto* opt_out = w->findChild<QCheckBox*>(QStringLiteral("dialogOptOut"));
                opt_out_left_of_buttons =
                    !opt_out->isChecked() && x_of(opt_out) + opt_out->width() <
                                                 x_of(w->findChildren<QPushButton*>().first());
                const auto* badge = w->findChild<DialogBadge*>();
                QCOMPARE(badge->glyph(), QStringLiteral("?"));
                QCOMPARE(badge->color_key(), QStringLiteral("accent"));
                QCOMPARE(badge->width(), 30);
            },
            ModalAnswerer::reject()));
        QVERIFY(!confirm_removal(nullptr, QStringLiteral("Move duplicates aside from:\n/a\n/b"),
                                 FOLDERS));
        QCOMPARE(answerer.last().title, QStringLiteral("Confirm Move Aside"));
        QCOMPARE(names, (QStringList{"dialogBody", "dialogMono", "dialogBody", "dialogEmphasis",
                                     "dialogFooterNote"}));
        QCOMPARE(
            texts,
            (QStringList{"Move duplicates aside from:\n/a\n/b",
                         "/home/ada/Pictures\n/home/ada/<b>x</b>\n/media/backup/Camera Roll",
                         "You’ll be able to select which duplicates to move. No files are deleted.",
                         "Do you want to continue?",
                         "You can turn this back on in File > Preferences."}));
        // Folder names are never read as markup: each stays on its own line.
        for (Qt::TextFormat format : formats) {
            QCOMPARE(format, Qt::PlainText);
        }
        // A QCheckBox is not a QPushButton, so the tick box is absent here, though the answerer's
        // own list of buttons includes it.
        QCOMPARE(buttons, (QStringList{"No", "Yes"}));
        QCOMPARE(focused, QStringLiteral("No"));
        QVERIFY(hint_spans_the_body);
        QVERIFY(opt_out_left_of_buttons);
        QVERIFY(answerer.last().buttons.contains(QStringLiteral("Don’t show this again")));
    }

    void an_empty_folder_list_still_has_its_label() {
        QStringList mono;
        ModalAnswerer answerer(ModalAnswerer::with(
            [&mono](QWidget* w) {
                for (QLabel* l : w->findChildren<QLabel*>(QStringLiteral("dialogMono"))) {
                    mono << l->text();
                }
            },
            ModalAnswerer::reject()));
        QVERIFY(!confirm_removal(nullptr, QStringLiteral("Lead"), {}));
        // One empty string means one label without text; a missing label would leave the list
        // empty.
        QCOMPARE(mono, QStringList{QString()});
    }

    void renders() {
        test::for_each_zoom([](double zoom) {
            // The picture is saved while the dialog is still open, then the dialog is rejected.
            ModalAnswerer answerer(ModalAnswerer::with(
                [zoom](QWidget* w) {
                    test::save_render(w, QStringLiteral("confirm_removal"), zoom);
                },
                ModalAnswerer::reject()));
            confirm_removal(nullptr,
                            QStringLiteral("Duplicates inside these folders will be moved into a "
                                           "“duplicates” folder at the top of each:"),
                            {QStringLiteral("/home/ada/Pictures"),
                             QStringLiteral("/home/ada/Pictures/<b>Holiday</b> 2014"),
                             QStringLiteral("/media/backup/Camera Roll"),
                             QStringLiteral("/media/backup/Archive/2019-2023/Scans/Receipts/"
                                            "Household/Insurance/Letters")});
            // Checked at each zoom, since without a dialog no picture would be saved and nothing
            // else here would fail.
            QCOMPARE(answerer.count(), 1);
        });
    }
};

QTEST_MAIN(TestConfirmRemoval)
#include "test_confirm_removal.moc"
