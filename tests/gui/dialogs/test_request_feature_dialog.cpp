// The Request-a-Feature dialog through its real buttons: the mail link handed to
// the desktop, the fallback line, the two Copy rows with their own pauses (on a
// manual animation clock) and the clipboard, focus and default button, and its
// pictures.

#include "gui/dialogs/link_fallback.h"
#include "gui/dialogs/request_feature_dialog.h"
#include "gui/settings.h"
#include "gui/theme/typography.h"

#include "support/gui/animation_clock.h"
#include "support/gui/announcements.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/gui/whole_texts.h"
#include "support/link_handler.h"
#include "support/settings_sandbox.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVariantAnimation>

using namespace mervak;
using test::ModalAnswerer;

namespace {

QAbstractAnimation* reset_pause_of(QPushButton* button) {
    // Takes the first animation found below the button, which is the reset pause as long as the
    // button has no other animation. The result is null if there is none.
    return button->findChild<QAbstractAnimation*>();
}

// Collects the text of each label with this object name, hidden ones included, in object tree
// order. Comparing the whole list therefore also catches a label too many.
QStringList texts_named(QWidget* root, const QString& name) {
    QStringList out;
    for (QLabel* label : root->findChildren<QLabel*>(name)) {
        out << label->text();
    }
    return out;
}

} // namespace

// The tests that depend on a link being opened, or on time passing, create their own handler or
// clock before the dialog, so that it is in place for everything the dialog does.
class TestRequestFeatureDialog : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }
    void init() {
        test::SettingsSandbox::clear();
        // The clipboard is shared by all tests in the process. Text left by an earlier copy could
        // otherwise satisfy a later check although nothing was copied.
        QGuiApplication::clipboard()->clear();
    }

    // The space in "Request feature" becomes %20, as a plus sign does not stand for a space in a
    // mail link. The second half changes the stored address between two calls, which shows that
    // the setting is read on each call.
    void mail_link_is_address_and_encoded_subject() {
        QCOMPARE(feature_request_mail_link(),
                 QString("mailto:support@mervak.example?subject=Request%20feature"));
        settings().setValue(SUPPORT_MAILBOX_KEY, "ideas+mervak@tools.test");
        // The address goes in unchanged.
        QCOMPARE(feature_request_mail_link(),
                 QString("mailto:ideas+mervak@tools.test?subject=Request%20feature"));
    }

    void shows_where_to_write_and_what_to_say() {
        RequestFeatureDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QString("Request a Feature"));
        QCOMPARE(dialog.width(), 460);

        auto* badge = dialog.findChild<DialogBadge*>();
        QVERIFY(badge);
        QCOMPARE(badge->glyph(), QString("+"));
        QCOMPARE(badge->color_key(), QString("accent"));
        QCOMPARE(texts_named(&dialog, "dialogHeading"), QStringList{"Missing something you need?"});
        QCOMPARE(texts_named(&dialog, "wellFieldLabel"), QStringList({"TO", "SUBJECT"}));
        QCOMPARE(texts_named(&dialog, "wellFieldValue"),
                 QStringList({"support@mervak.example", "Request feature"}));
        for (QLabel* value : dialog.findChildren<QLabel*>("wellFieldValue")) {
            // The address comes from the settings, so it is shown as plain text and never
            // interpreted as markup. It stays on one line and can be selected with the mouse, for
            // users who prefer to copy by hand.
            QVERIFY(!value->wordWrap());
            QCOMPARE(value->textFormat(), Qt::PlainText);
            QCOMPARE(value->textInteractionFlags(), Qt::TextSelectableByMouse);
        }
        for (QLabel* label : dialog.findChildren<QLabel*>("wellFieldLabel")) {
            // Both labels have the same fixed width, so the two values start at the same x
            // position.
            QCOMPARE(label->width(), 52);
            QCOMPARE(label->font().family(), section_label_font().family());
        }
        QVERIFY(dialog.findChild<QFrame*>("detailWell"));
        QCOMPARE(dialog.findChild<QFrame*>("wellDivider")->height(), 1);
        QCOMPARE(texts_named(&dialog, "sectionLabel"), QStringList{"WORTH INCLUDING"});
        const QStringList body = texts_named(&dialog, "dialogBody");
        QVERIFY(body.contains("Send us an email and it lands with the people building Mervak."));
        QVERIFY(body.contains("— What you’re trying to get done\n"
                              "— How you handle it today\n"
                              "— How often it comes up"));
        QVERIFY(dialog.link_fallback()->isHidden());

        // "Close" holds the focus (and so answers Enter); "Open in Email App" is
        // the default button, on its right, whenever the focus is on no button.
        QVERIFY(dialog.close_action()->hasFocus());
        // In a dialog, a focused auto-default button takes over the default role. The focus has to
        // be cleared before isDefault() can show which button holds that role otherwise.
        dialog.close_action()->clearFocus();
        QVERIFY(dialog.open_email_action()->isDefault());
        QVERIFY(!dialog.close_action()->isDefault());
        QCOMPARE(dialog.open_email_action()->objectName(), QString("dialogPrimary"));
        // Both positions are mapped into the dialog, so they can be compared even if the buttons
        // have different parents.
        QVERIFY(dialog.open_email_action()->mapTo(&dialog, QPoint()).x() >
                dialog.close_action()->mapTo(&dialog, QPoint()).x());
    }

    void opening_the_mail_app_or_saying_what_to_do() {
        test::RecordingLinkHandler handler(false);
        test::AnnouncementRecorder announced;
        bool checked = false;
        ModalAnswerer answerer(ModalAnswerer::with(
            [&](QWidget* w) {
                auto* dialog = qobject_cast<RequestFeatureDialog*>(w);
                // Taken before the first click, as the height to return to once the fallback line
                // is hidden again.
                const int quiet_height = dialog->height();
                QTest::mouseClick(dialog->open_email_action(), Qt::LeftButton);
                QCOMPARE(handler.targets,
                         QStringList{"mailto:support@mervak.example?subject=Request%20feature"});
                const QString fallback =
                    "Couldn't open your email app. Use the address and subject shown above.";
                QVERIFY(dialog->link_fallback()->isVisible());
                QCOMPARE(dialog->link_fallback()->text(), fallback);
                // The failed attempt is announced once, in the same words as the visible line, and
                // nothing else is announced.
                QCOMPARE(announced.messages(), QStringList{fallback});
                QVERIFY(dialog->height() > quiet_height);

                // The second attempt succeeds, so the message from the first one has to disappear
                // along with the space it took up.
                handler.answer = true;
                QTest::mouseClick(dialog->open_email_action(), Qt::LeftButton);
                QVERIFY(dialog->link_fallback()->isHidden());
                QCOMPARE(dialog->height(), quiet_height);
                QVERIFY(dialog->isVisible()); // it stays open once the mail app opened
                checked = true;
            },
            ModalAnswerer::click("Close")));
        open_request_feature(nullptr);
        QVERIFY(checked);
        // One target for each click: the failed attempt was not repeated behind the scenes, and
        // the successful one was really made.
        QCOMPARE(handler.targets.size(), 2);
    }

    void copy_rows_put_their_own_text_on_the_clipboard() {
        settings().setValue(SUPPORT_MAILBOX_KEY, "ideas@tools.test");
        // Created before the dialog, so its pauses run on this clock and time passes only through
        // advance_by(). That makes checks to the millisecond possible.
        test::AnimationClock clock;
        RequestFeatureDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QPushButton* address = dialog.copy_address_button();
        QPushButton* subject = dialog.copy_subject_button();
        QCOMPARE(address->text(), QString("Copy"));
        QCOMPARE(address->objectName(), QString("wellCopy"));
        // Each row needs a pause of its own. With a shared one, the second click would also delay
        // the first row's return to "Copy".
        QVERIFY(reset_pause_of(address) != reset_pause_of(subject));
        QCOMPARE(reset_pause_of(address)->duration(), 1600);

        QTest::mouseClick(address, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("ideas@tools.test"));
        QCOMPARE(address->text(), QString("Copied"));
        QCOMPARE(subject->text(), QString("Copy"));

        // The subject as the user types it, not its encoded form; clicked a while
        // later, so the two pauses end apart.
        clock.advance_by(700);
        QTest::mouseClick(subject, Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("Request feature"));
        QCOMPARE(address->text(), QString("Copied"));
        QCOMPARE(subject->text(), QString("Copied"));

        // Each returns to "Copy" 1.6 s after its own click: the address first.
        clock.advance_by(899);
        // The address was clicked at 0 ms and the clock now stands at 700 + 899 = 1599 ms, one
        // short of its 1600. The subject was clicked at 700 ms and is due at 2300 ms.
        QCOMPARE(address->text(), QString("Copied"));
        clock.advance_by(1);
        QCOMPARE(address->text(), QString("Copy"));
        QCOMPARE(subject->text(), QString("Copied"));
        clock.advance_by(699);
        // Now at 1600 + 699 = 2299 ms, the last millisecond of the subject's feedback.
        QCOMPARE(subject->text(), QString("Copied"));
        clock.advance_by(1);
        QCOMPARE(subject->text(), QString("Copy"));
    }

    void a_second_click_starts_the_feedback_again() {
        test::AnimationClock clock;
        RequestFeatureDialog dialog;
        dialog.show();
        QPushButton* button = dialog.copy_subject_button();
        QTest::mouseClick(button, Qt::LeftButton);
        // A good part of the first 1.6 s, then a second click.
        clock.advance_by(1000);
        QCOMPARE(button->text(), QString("Copied"));
        // Clicked at 1000 ms, so the text is due back at 2600 ms. The check at 2599 ms fails if
        // the first pause simply ran on, because that one would have ended at 1600 ms.
        QTest::mouseClick(button, Qt::LeftButton);
        // Past the first click's 1.6 s, short of the second's.
        clock.advance_by(1599);
        QCOMPARE(button->text(), QString("Copied"));
        clock.advance_by(1);
        QCOMPARE(button->text(), QString("Copy"));
    }

    void copy_is_the_rows_own_action() {
        QPushButton button("Copy");
        QVariantAnimation pause;
        pause.setDuration(1600);
        // The static method is given a button, a text and a pause that belong to no dialog, so the
        // checks below cover only its immediate effects: the clipboard, the button text and the
        // started pause.
        RequestFeatureDialog::copy(&button, "any text", &pause);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("any text"));
        QCOMPARE(button.text(), QString("Copied"));
        QCOMPARE(pause.state(), QAbstractAnimation::Running);
    }

    void keys_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("opened");
        // Enter presses the focused "Close"; it never sends the user to mail.
        QTest::newRow("enter") << Qt::Key_Return << int(QDialog::Accepted) << 0;
        QTest::newRow("escape") << Qt::Key_Escape << int(QDialog::Rejected) << 0;
    }
    void keys() {
        QFETCH(Qt::Key, key);
        // The handler would accept a link, and it records each attempt. An empty target list
        // therefore means that the key opened nothing.
        test::RecordingLinkHandler handler(true);
        RequestFeatureDialog dialog;
        ModalAnswerer answerer(ModalAnswerer::key(key));
        QTEST(dialog.exec(), "result");
        // QTEST compares with the named column of the current row and needs the same type, hence
        // the conversion of the size to the int declared for "opened".
        QTEST(int(handler.targets.size()), "opened");
    }

    void pictures_with_every_text_whole() {
        test::RecordingLinkHandler handler(false);
        test::for_each_zoom([](double zoom) {
            RequestFeatureDialog dialog;
            test::save_render(&dialog, "request_feature_dialog", zoom);
            VERIFY_TEXTS_WHOLE(&dialog);
            // Both clicks come before the second picture, so one render covers the longer "Copied"
            // text and the fallback line together.
            QTest::mouseClick(dialog.copy_address_button(), Qt::LeftButton);
            QTest::mouseClick(dialog.open_email_action(), Qt::LeftButton);
            test::save_render(&dialog, "request_feature_dialog_no_mail_app", zoom);
            VERIFY_TEXTS_WHOLE(&dialog);
        });
    }
};

// The generated main creates the application object before any test runs, and the clipboard used
// in init() needs it.
QTEST_MAIN(TestRequestFeatureDialog)
#include "test_request_feature_dialog.moc"
