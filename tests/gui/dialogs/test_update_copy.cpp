/*
 * Checks the wording of the update dialog without opening any window. One test gathers the
 * constant texts and a sample of the composed ones and applies typographic rules to them, two more
 * tie the link texts to the addresses they open, and a table compares composed sentences with
 * their full expected wording. The link texts are functions that read the vendor settings when
 * called, so the settings sandbox must be in place first, and a test that writes settings has to
 * clear them again before the next one runs.
 */
#include "gui/dialogs/update_copy.h"
#include "support/settings_sandbox.h"

#include <QTest>

using namespace mervak;
namespace copy = mervak::update_copy;

namespace {

// Entries with parentheses are built from the settings at the moment of the call, so the list is
// made anew for a caller instead of being kept in a static. A text added to the copy has to be
// added here too, or the typographic rules do not reach it.
QStringList every_constant() {
    return {copy::TITLE,
            copy::NOT_NOW,
            copy::INSTALL_NOW,
            copy::CANCEL,
            copy::CLOSE,
            copy::TRY_AGAIN,
            copy::CHECKING_BODY,
            copy::CHECKING_PROGRESS,
            copy::VERIFYING_HEADING,
            copy::VERIFYING_BODY,
            copy::CLOSING_HEADING,
            copy::CLOSING_BODY,
            copy::UP_TO_DATE_HEADING,
            copy::CHECK_FAILED_HEADING,
            copy::CHECK_FAILED_BODY,
            copy::DOWNLOAD_STOPPED_HEADING,
            copy::UNVERIFIED_HEADING,
            copy::SUPPORT_LINK(),
            copy::SUPPORT_LINK_NAME(),
            copy::SUPPORT_URL(),
            copy::INSTALLER_FAILED_HEADING,
            copy::DOWNLOAD_LINK(),
            copy::DOWNLOAD_LINK_NAME(),
            copy::DOWNLOAD_URL(),
            copy::PROGRESS_NAME,
            copy::INSTALL_LINE};
}

} // namespace

class TestUpdateCopy : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_; // the link texts read the vendor's addresses

private Q_SLOTS:
    void texts_use_plain_spaces_and_typographic_marks() {
        const QStringList constants = every_constant();
        // The count belongs to the list above and changes with it; it catches an entry dropped by
        // accident. With the six composed texts added below, 32 texts go through the loop.
        QCOMPARE(constants.size(), 26);
        QStringList texts = constants;
        texts << copy::available_body("1.0.0", "85.3 MB") << copy::whats_new_label("2.0")
              << copy::unverified_body("1.0.0") << copy::installer_failed_body("1.0.0")
              << copy::no_space_body("C:", "1.0 MB", "1.0.0")
              << copy::no_space_in_folder_body("/home/ana/Updates", "1.0 MB", "1.0.0");
        for (const QString& t : texts) {
            // The copy holds neither no-break spaces (U+00A0) nor word joiners (U+2060). Where a
            // folder must stay on one line, the dialog puts such characters in itself, and a
            // second set here would get in its way.
            QVERIFY2(!t.contains(QChar(0x00A0)) && !t.contains(QChar(0x2060)), qPrintable(t));
            QVERIFY2(!t.contains(u'\''), qPrintable(t)); // only the typographic apostrophe
            QVERIFY2(!t.contains(QLatin1String("...")), qPrintable(t));
            QVERIFY2(!t.contains(u'<') && !t.contains(u'&'), qPrintable(t)); // plain text
        }
        QVERIFY(copy::CHECKING_BODY.endsWith(QChar(0x2026)));
        QVERIFY(copy::VERIFYING_BODY.contains(QStringLiteral("it\u2019s")));
    }

    void links_are_made_of_the_same_addresses() {
        QVERIFY(copy::SUPPORT_URL().startsWith(QLatin1String("mailto:")));
        const QString mailbox = copy::SUPPORT_URL().mid(7);
        QVERIFY(mailbox.contains(u'@'));
        QCOMPARE(copy::SUPPORT_LINK(), QStringLiteral("Keeps happening? Email ") + mailbox);
        QCOMPARE(copy::SUPPORT_LINK_NAME(), QStringLiteral("Email ") + mailbox);
        QVERIFY(copy::DOWNLOAD_URL().startsWith(QLatin1String("https://")));
        QVERIFY(copy::DOWNLOAD_URL().endsWith(QLatin1String("/download")));
        const QString shown = copy::DOWNLOAD_URL().mid(8);
        QCOMPARE(copy::DOWNLOAD_LINK(), QStringLiteral("Or download the update from ") + shown);
        QCOMPARE(copy::DOWNLOAD_LINK_NAME(), QStringLiteral("Download Mervak from ") + shown);
    }

    // The vendor's addresses come from the settings, as About reads them.
    void links_follow_the_vendor_settings() {
        settings().setValue(WEB_SITE_KEY, QStringLiteral("tools.test"));
        settings().setValue(SUPPORT_MAILBOX_KEY, QStringLiteral("help@tools.test"));
        // The six texts are collected before the settings are cleared and compared only
        // afterwards: a failing comparison returns from the test at once and would otherwise leave
        // the test addresses behind for later tests.
        const QStringList got{copy::SUPPORT_LINK(),       copy::SUPPORT_LINK_NAME(),
                              copy::SUPPORT_URL(),        copy::DOWNLOAD_LINK(),
                              copy::DOWNLOAD_LINK_NAME(), copy::DOWNLOAD_URL()};
        test::SettingsSandbox::clear();
        QCOMPARE(got, (QStringList{"Keeps happening? Email help@tools.test",
                                   "Email help@tools.test", "mailto:help@tools.test",
                                   "Or download the update from tools.test/download",
                                   "Download Mervak from tools.test/download",
                                   "https://tools.test/download"}));
    }

    // The texts are composed while the table is being filled, once before the first row runs, so a
    // row carries two finished strings and functions() only has to compare them.
    void functions_data() {
        QTest::addColumn<QString>("got");
        QTest::addColumn<QString>("expected");
        QTest::newRow("available_heading")
            << copy::available_heading("2.4.1") << "Mervak 2.4.1 is available";
        QTest::newRow("available_body ends on the size")
            << copy::available_body("1.0.0", "85.3 MB") << "You have 1.0.0. The update is 85.3 MB.";
        // The label is in capitals as a whole, while whats_new_name keeps sentence case for the
        // same words; the version is inserted as given in both.
        QTest::newRow("whats_new_label")
            << copy::whats_new_label("2.0") << "WHAT\u2019S NEW IN 2.0";
        QTest::newRow("whats_new_name") << copy::whats_new_name("2.0") << "What\u2019s new in 2.0";
        QTest::newRow("waiting_for_one") << copy::waiting_for_one("Move Duplicates")
                                         << "Wait for Move Duplicates to finish, then install.";
        // The number is written without a group separator: 1234 stays 1234 and does not become
        // 1,234.
        QTest::newRow("waiting_for_many in plain digits")
            << copy::waiting_for_many(1234)
            << "Wait for the 1234 running tasks to finish, then install.";
        QTest::newRow("task_finished keeps the tab's case")
            << copy::task_finished("Move Duplicates")
            << "Move Duplicates has finished. You can install now.";
        QTest::newRow("downloading_heading")
            << copy::downloading_heading("2.0") << "Downloading Mervak 2.0";
        QTest::newRow("downloading_body")
            << copy::downloading_body("1.0.0")
            << "If you cancel, nothing changes and Mervak 1.0.0 keeps working.";
        QTest::newRow("up_to_date_body")
            << copy::up_to_date_body("1.0.0") << "You have 1.0.0, the latest version.";
        // An empty value is put in like any other, so the spaces and the comma around it remain
        // and no other sentence is chosen.
        QTest::newRow("an empty value keeps its spaces")
            << copy::up_to_date_body("") << "You have , the latest version.";
        QTest::newRow("connection_dropped_body")
            << copy::connection_dropped_body("21.3 MB", "85.3 MB", "1.0.0")
            << "The connection dropped at 21.3 MB of 85.3 MB. Nothing was installed, and Mervak "
               "1.0.0 still works.";
        QTest::newRow("no_space_body")
            << copy::no_space_body("C:", "85.3 MB", "1.0.0")
            << "There isn\u2019t enough free space on drive C: for the update (85.3 MB). Nothing "
               "was installed, and Mervak 1.0.0 still works. Free up some space, then try again.";
        // Without a drive the sentence names the whole folder; the words after the place are the
        // same as in the drive variant.
        QTest::newRow("no_space_in_folder_body")
            << copy::no_space_in_folder_body("/home/ana/.local/state/Mervak/Updates", "85.3 MB",
                                             "1.0.0")
            << "There isn\u2019t enough free space in /home/ana/.local/state/Mervak/Updates for "
               "the update (85.3 MB). Nothing was installed, and Mervak 1.0.0 still works. Free "
               "up some space, then try again.";
        QTest::newRow("cannot_save_body")
            << copy::cannot_save_body("C:\\Users\\ana\\Updates", "1.0.0")
            << "Mervak couldn\u2019t save the update to C:\\Users\\ana\\Updates. Nothing was "
               "installed, and Mervak 1.0.0 still works.";
        QTest::newRow("unverified_body")
            << copy::unverified_body("1.0.0")
            << "The download didn\u2019t match the installer Mervak published, so it was deleted "
               "without being opened. Nothing on this computer changed, and Mervak 1.0.0 still "
               "works.";
        QTest::newRow("installer_failed_body")
            << copy::installer_failed_body("1.0.0")
            << "Windows didn\u2019t start it, so nothing was installed and Mervak 1.0.0 still "
               "works. If Windows asks for permission when you try again, choose Yes.";
    }
    void functions() {
        QFETCH(QString, got);
        QFETCH(QString, expected);
        QCOMPARE(got, expected);
    }
};

// Only strings are tested, so a core application without a GUI is enough and no display is needed.
QTEST_GUILESS_MAIN(TestUpdateCopy)
#include "test_update_copy.moc"
