// Link opening and the fallback line: what reaches the desktop's handler, when
// the line shows, what it logs and announces (and in which order), and how a
// dialog looks with the line showing.

#include "gui/dialogs/announce.h"
#include "gui/dialogs/base.h"
#include "gui/dialogs/link_fallback.h"
#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "platform/desktop.h"

#include "support/fixtures.h"
#include "support/gui/announcements.h"
#include "support/gui/render_shot.h"
#include "support/link_handler.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QTest>
#include <QUrl>
#include <QVBoxLayout>

#include <optional>
#include <stdexcept>

using namespace mervak;

namespace {

using RecordingHandler = test::RecordingLinkHandler;

// Builds an opener that ignores the link it is given and returns a fixed answer, so a test chooses
// success or failure without reaching the desktop. The pointer is captured as it is, so the
// counter must outlive the opener; null skips the counting.
LinkOpener answering(bool answer, int* calls = nullptr) {
    return [answer, calls](const QString&) {
        if (calls) {
            ++*calls;
        }
        return answer;
    };
}

} // namespace

// The sandbox is a member, so it exists before the first slot runs and is shared by the slots. A
// setting changed in one test has to be removed there, or the next tests would start from it.
class TestLinkFallback : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void fallback_texts() {
        // Relies on no mailbox being stored yet, so the text carries the default address.
        QCOMPARE(no_email_app_text(),
                 QStringLiteral("Couldn't open your email app. Write to support@mervak.example."));
        // The mailbox is a setting: the text follows it.
        settings().setValue(SUPPORT_MAILBOX_KEY, QStringLiteral("help@tools.test"));
        // The text is put together on each call: the same function gives a different address as
        // soon as the setting changes.
        QCOMPARE(no_email_app_text(),
                 QStringLiteral("Couldn't open your email app. Write to help@tools.test."));
        settings().remove(SUPPORT_MAILBOX_KEY);
        // This text names no address, so it needs no setting, but it makes sense only in a dialog
        // that already shows the address and subject.
        QCOMPARE(NO_EMAIL_APP_FOR_FEATURE_REQUEST,
                 QStringLiteral("Couldn't open your email app. Use the address and subject "
                                "shown above."));
    }

    void open_in_desktop_hands_the_handler_a_whole_link_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("target"); // null: the handler is not asked
        QTest::newRow("web") << "https://mervak.example/privacy"
                             << "https://mervak.example/privacy";
        // The space in the subject must arrive as %20, so the handler gets one unbroken link.
        QTest::newRow("mail with subject")
            << "mailto:support@mervak.example?subject=Request feature"
            << "mailto:support@mervak.example?subject=Request%20feature";
        // fromLocalFile escapes the # and the %, which would otherwise read as a fragment and a
        // broken escape. The handler is expected to see the plain path again, without the file
        // scheme.
        QTest::newRow("local folder")
            << QUrl::fromLocalFile("/tmp/Holiday #1 100%").toString() << "/tmp/Holiday #1 100%";
        // QString() is null, while "" is empty but not null. The test tells the rows apart with
        // isNull(), so a refused link needs the null form here.
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("no scheme") << "--help" << QString();
    }
    void open_in_desktop_hands_the_handler_a_whole_link() {
        QFETCH(QString, url);
        QFETCH(QString, target);
        // The handler answers true, so a false result can come only from a refusal before the
        // handler was asked.
        RecordingHandler handler(true);
        QCOMPARE(open_in_desktop(url), !target.isNull());
        // An empty list proves that a refused link did not reach the handler at all.
        QCOMPARE(handler.targets, target.isNull() ? QStringList() : QStringList{target});
    }

    void open_folder_in_desktop_round_trips_the_name() {
        RecordingHandler handler(false);
        // The name holds characters that mean something in markup or in a URL, and it must come
        // back unchanged. The handler answers false, and that answer has to reach the caller.
        QVERIFY(!open_folder_in_desktop(QStringLiteral("/tmp/a <b>x</b> #2 50%")));
        QCOMPARE(handler.targets, QStringList{QStringLiteral("/tmp/a <b>x</b> #2 50%")});
        QVERIFY(!open_folder_in_desktop(QString()));
        // The handler would have answered false too, so the result alone proves nothing for an
        // empty path. The count staying at 1 shows it was not asked again.
        QCOMPARE(handler.targets.size(), 1);
    }

    void a_new_line_is_hidden_selectable_plain_text() {
        LinkFallbackLine line;
        QVERIFY(line.isHidden());
        QVERIFY(line.text().isEmpty());
        // Without a parent, the line belongs to the caller until a layout in a dialog adopts it.
        QVERIFY(line.parent() == nullptr);
        QCOMPARE(line.objectName(), QStringLiteral("dialogBody"));
        QVERIFY(line.wordWrap());
        QCOMPARE(line.textFormat(), Qt::PlainText);
        QCOMPARE(line.textInteractionFlags(),
                 Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Selecting by keyboard needs the focus, and StrongFocus lets both Tab and a click give
        // it.
        QCOMPARE(line.focusPolicy(), Qt::StrongFocus);
    }

    void a_success_stays_quiet() {
        test::LogCapture log;
        test::AnnouncementRecorder announced;
        LinkFallbackLine line;
        int calls = 0;
        QVERIFY(line.open(QStringLiteral("https://mervak.example"), QStringLiteral("Go there."),
                          answering(true, &calls)));
        QCOMPARE(calls, 1);
        QVERIFY(line.isHidden());
        QVERIFY(line.text().isEmpty());
        QVERIFY(announced.announcements.isEmpty());
        QCOMPARE(log.count(QStringLiteral("Could not open")), 0);
    }

    void a_failure_logs_announces_then_shows() {
        test::LogCapture log;
        test::AnnouncementRecorder announced;
        QWidget dialog;
        // Adding the line to this layout makes it a child of the dialog, which deletes it at the
        // end of the test.
        auto* layout = new QVBoxLayout(&dialog);
        auto* line = new LinkFallbackLine;
        layout->addWidget(line);
        // isVisible() is true only when the ancestors are visible too. With the dialog still
        // closed, the line would count as invisible before and after the failure, and the order
        // checked below could not be told.
        dialog.show();
        QVERIFY(!line->open(QStringLiteral("mailto:support@mervak.example"), no_email_app_text(),
                            answering(false)));
        QCOMPARE(line->text(), no_email_app_text());
        QVERIFY(line->isVisible());
        QCOMPARE(log.count(QStringLiteral("Could not open mailto:support@mervak.example")), 1);
        QCOMPARE(announced.announcements.size(), 1);
        QCOMPARE(announced.announcements[0].target.data(), line);
        QCOMPARE(announced.announcements[0].message, no_email_app_text());
        QVERIFY(!announced.announcements[0].target_visible); // announced before it shows
    }

    void each_attempt_decides_anew() {
        test::LogCapture log;
        test::AnnouncementRecorder announced;
        LinkFallbackLine line;
        QVERIFY(!line.open(QStringLiteral("https://a.example"), QStringLiteral("First."),
                           answering(false)));
        QVERIFY(!line.open(QStringLiteral("https://b.example"), QStringLiteral("Second."),
                           answering(false)));
        QCOMPARE(line.text(), QStringLiteral("Second."));
        QVERIFY(!line.isHidden());
        // A second failure is announced again although the line is already showing.
        QCOMPARE(announced.messages(), (QStringList{"First.", "Second."}));
        QCOMPARE(log.count(QStringLiteral("Could not open")), 2);

        // A later success hides the line and leaves its text in place.
        QVERIFY(line.open(QStringLiteral("https://c.example"), QStringLiteral("Third."),
                          answering(true)));
        QVERIFY(line.isHidden());
        QCOMPARE(line.text(), QStringLiteral("Second."));
        QCOMPARE(announced.announcements.size(), 2);
    }

    void markup_in_the_message_is_shown_literally() {
        test::AnnouncementRecorder announced;
        LinkFallbackLine line;
        const QString message = QStringLiteral("Go to <b>mervak.example</b> & look.");
        line.open(QStringLiteral("https://mervak.example"), message, answering(false));
        // text() gives back the markup as it was set under any format, so it is the format check
        // that proves the tags are drawn as characters.
        QCOMPARE(line.text(), message);
        QCOMPARE(line.textFormat(), Qt::PlainText);
    }

    void an_opener_that_throws_counts_as_a_failure() {
        test::LogCapture log;
        test::AnnouncementRecorder announced;
        LinkFallbackLine line;
        // The return type must be written out: a body that only throws would deduce void, which
        // does not convert to an opener returning bool.
        const LinkOpener throwing = [](const QString&) -> bool {
            throw std::runtime_error("no handler registry");
        };
        QVERIFY(
            !line.open(QStringLiteral("https://mervak.example"), QStringLiteral("Go."), throwing));
        QVERIFY(!line.isHidden());
        // The exception stops inside open(), and its message ends up in the log.
        QVERIFY(log.contains(QStringLiteral("no handler registry")));
        QCOMPARE(announced.messages(), QStringList{QStringLiteral("Go.")});
    }

    void the_default_opener_goes_to_the_desktop() {
        test::AnnouncementRecorder announced;
        RecordingHandler handler(false);
        LinkFallbackLine line;
        // With no opener passed, the default one runs and reaches the recording handler, which has
        // to be in place before this call.
        QVERIFY(!line.open(QStringLiteral("mailto:support@mervak.example?subject=Request feature"),
                           NO_EMAIL_APP_FOR_FEATURE_REQUEST));
        QCOMPARE(handler.targets, QStringList{QStringLiteral(
                                      "mailto:support@mervak.example?subject=Request%20feature")});
        QCOMPARE(line.text(), NO_EMAIL_APP_FOR_FEATURE_REQUEST);
    }

    // ---------------------------------------------------------- announcements

    void announcements_go_to_the_installed_announcer() {
        QWidget target;
        {
            // The recorder receives announcements for as long as it lives, so the block's end is
            // what hands them back.
            test::AnnouncementRecorder announced;
            announce_politely(&target, QStringLiteral("Checking for updates…"));
            QCOMPARE(announced.messages(), QStringList{QStringLiteral("Checking for updates…")});
            QCOMPARE(announced.announcements[0].target.data(), &target);
        }
        // With the recorder gone the accessibility layer is told again.
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
        announce_politely(&target, QStringLiteral("Mervak is up to date"));
        // Before Qt 6.8 the message is left in the widget's accessible description, where it can
        // be read back. Newer versions skip this check.
        QCOMPARE(target.accessibleDescription(), QStringLiteral("Mervak is up to date"));
#endif
        announce_politely(nullptr, QStringLiteral("nobody")); // nothing to speak for
    }

    void an_announcer_that_throws_is_logged() {
        test::LogCapture log;
        const Announcer previous = replace_announcer(
            [](QObject*, const QString&) { throw std::runtime_error("reader gone"); });
        QWidget target;
        announce_politely(&target, QStringLiteral("Hello"));
        // Put back before the check, because a failing QVERIFY returns at once and would leave the
        // throwing announcer to the tests that follow.
        replace_announcer(previous);
        QVERIFY(log.contains(QStringLiteral("reader gone")));
    }

    void renders() {
        test::for_each_zoom([](double zoom) {
            test::AnnouncementRecorder announced;
            MervakDialog dialog(QStringLiteral("Request a Feature"));
            dialog.add_heading(QStringLiteral("Tell us what would help"));
            dialog.add_text(QStringLiteral("Write to support@mervak.example with the subject "
                                           "“Request feature”."));
            auto* line = new LinkFallbackLine;
            dialog.body()->addWidget(line);
            dialog.add_ghost_button(QStringLiteral("Close"));
            dialog.add_primary_button(QStringLiteral("Open Email"));
            // The line has to fail before the height is fitted, since its text takes up room only
            // once it shows.
            line->open(QStringLiteral("mailto:support@mervak.example"),
                       NO_EMAIL_APP_FOR_FEATURE_REQUEST, answering(false));
            dialog.fit_height_to_content();
            test::save_render(&dialog, QStringLiteral("link_fallback_line"), zoom);
            QVERIFY(line->isVisible());
        });
    }
};

// Supplies main() with an application object. The .moc include below is needed because the
// Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestLinkFallback)
#include "test_link_fallback.moc"
