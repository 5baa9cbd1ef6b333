// The vendor links built from the address settings, the mail link's encoding,
// and the opening of the About, Preferences and Request-a-Feature dialogs the
// way the main window opens them: each opening is released once it closes.

#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/help_links.h"
#include "gui/dialogs/preferences_dialog.h"
#include "gui/dialogs/request_feature_dialog.h"
#include "gui/settings.h"

#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QPointer>
#include <QTest>

using namespace mervak;
using test::ModalAnswerer;

using Launcher = void (*)(QWidget*);
// QTest keeps each table cell in a QVariant, so the function pointer and the answer type are
// declared here, at global scope and before the first addColumn or QFETCH that names them.
Q_DECLARE_METATYPE(Launcher)
Q_DECLARE_METATYPE(ModalAnswerer::Answer)

class TestHelpLinks : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }
    // QtTest runs this before each test function and again before each data row, so the addresses
    // written by links_follow_the_address_settings reach no later test.
    void init() { test::SettingsSandbox::clear(); }

    void links_follow_the_address_settings() {
        QList<HelpLink> links = help_links();
        QCOMPARE(links.size(), 4);
        const QStringList labels{"Mervak website", "Privacy Policy", "Terms of Service",
                                 "Email support@mervak.example"};
        const QStringList urls{"https://mervak.example", "https://mervak.example/privacy",
                               "https://mervak.example/terms", "mailto:support@mervak.example"};
        const QStringList fallbacks{
            "Couldn't open your browser. Go to mervak.example.",
            "Couldn't open your browser. Go to mervak.example/privacy.",
            "Couldn't open your browser. Go to mervak.example/terms.",
            "Couldn't open your email app. Write to support@mervak.example."};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(links[i].label, labels[i]);
            QCOMPARE(links[i].url, urls[i]);
            QCOMPARE(links[i].fallback, fallbacks[i]);
        }
        QCOMPARE(site_url(), QString("https://mervak.example"));

        settings().setValue(WEB_SITE_KEY, "tools.test");
        settings().setValue(SUPPORT_MAILBOX_KEY, "help@tools.test");
        links = help_links();
        QCOMPARE(links[1].url, QString("https://tools.test/privacy"));
        QCOMPARE(links[2].fallback, QString("Couldn't open your browser. Go to tools.test/terms."));
        QCOMPARE(links[3].label, QString("Email help@tools.test"));
        QCOMPARE(links[3].url, QString("mailto:help@tools.test"));
        QCOMPARE(links[3].fallback,
                 QString("Couldn't open your email app. Write to help@tools.test."));
        QCOMPARE(site_url(), QString("https://tools.test"));
    }

    void mail_link_encoding_data() {
        QTest::addColumn<QString>("subject");
        QTest::addColumn<QString>("link");
        QTest::newRow("no subject") << ""
                                    << "mailto:a@b.example";
        QTest::newRow("feature request") << "Request feature"
                                         << "mailto:a@b.example?subject=Request%20feature";
        QTest::newRow("kept characters") << "a-b.c_d~e/f9"
                                         << "mailto:a@b.example?subject=a-b.c_d~e/f9";
        // Left bare, these could be read as part of the link's own syntax: "&" starts the next
        // field and "#" the fragment. So each travels as the hex of its byte, "?" as %3F and "%"
        // itself as %25.
        QTest::newRow("query characters") << "?&=#+%"
                                          << "mailto:a@b.example?subject=%3F%26%3D%23%2B%25";
        // The encoding works on UTF-8 bytes, not on characters: "é" is C3 A9 and gives two
        // escapes, the curly quote is E2 80 99 and gives three.
        QTest::newRow("utf-8, upper-case hex") << "é’"
                                               << "mailto:a@b.example?subject=%C3%A9%E2%80%99";
    }
    void mail_link_encoding() {
        QFETCH(QString, subject);
        // QTEST compares with the "link" cell of the current row, so the name here must match the
        // column added in the data function.
        QTEST(mail_link("a@b.example", subject), "link");
    }

    void each_opening_is_released_data() {
        QTest::addColumn<Launcher>("open");
        QTest::addColumn<QString>("title");
        QTest::addColumn<ModalAnswerer::Answer>("answer");
        const struct {
            const char* name;
            Launcher open;
            const char* title;
        } dialogs[] = {{"about", open_about, "About Mervak"},
                       {"preferences", open_preferences, "Preferences"},
                       {"request feature", open_request_feature, "Request a Feature"}};
        const struct {
            const char* name;
            ModalAnswerer::Answer answer;
        } ways[] = {{"Close", ModalAnswerer::click("Close")},
                    {"Escape", ModalAnswerer::key(Qt::Key_Escape)},
                    {"title bar", ModalAnswerer::click("✕")}};
        // Three dialogs by three ways of closing make nine rows, named like "about, Escape".
        for (const auto& d : dialogs) {
            for (const auto& w : ways) {
                QTest::addRow("%s, %s", d.name, w.name) << d.open << QString(d.title) << w.answer;
            }
        }
    }
    // Opens the same dialog three times over one window, so that anything left by one opening
    // would show in the next. The answerer is built before open() because its count is read as
    // soon as open() returns. A QPointer turns null when its widget is destroyed, so the release
    // is seen without touching the freed dialog; the child search then shows that the window holds
    // no QDialog any more.
    void each_opening_is_released() {
        QFETCH(Launcher, open);
        QFETCH(QString, title);
        QFETCH(ModalAnswerer::Answer, answer);
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QList<QPointer<QWidget>> opened;
        for (int i = 0; i < 3; ++i) {
            ModalAnswerer answerer(answer);
            open(&window);
            QCOMPARE(answerer.count(), 1);
            QCOMPARE(answerer.last().title, title);
            QCOMPARE(answerer.last().parent.data(), &window);
            opened << answerer.last().widget;
            // Gone on the next turn of the event loop, as in the running program.
            QTRY_VERIFY(opened.back().isNull());
            QVERIFY(window.findChildren<QDialog*>().isEmpty());
        }
        QVERIFY(QApplication::activeModalWidget() == nullptr);
    }
};

QTEST_MAIN(TestHelpLinks)
#include "test_help_links.moc"
