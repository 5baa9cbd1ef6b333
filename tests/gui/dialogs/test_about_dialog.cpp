// The About dialog through its real buttons: what it shows and in which order,
// the site link with its fallback line, Enter and Escape, and its pictures.

#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/link_fallback.h"
#include "gui/dialogs/support_line.h"
#include "gui/settings.h"
#include "gui/theme/typography.h"

#include "support/fixtures.h"
#include "support/gui/announcements.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/gui/whole_texts.h"
#include "support/link_handler.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace mervak;
using test::ModalAnswerer;

namespace {

// The match is on the label's whole text, markup included, so a part of a text finds nothing. The
// search covers every level below `root` but not `root` itself, and a null result means that no
// label there carries the text. Passing a nested widget therefore also checks where the text sits.
QLabel* label_with_text(QWidget* root, const QString& text) {
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (label->text() == text) {
            return label;
        }
    }
    return nullptr;
}

// The top of `w` in the dialog's coordinates.
int top_in(QWidget* dialog, QWidget* w) {
    // Labels sit in different parents, so their own y values can't be compared; mapping them all
    // to the dialog makes that possible. `dialog` must be an ancestor of `w`.
    return w->mapTo(dialog, QPoint(0, 0)).y();
}

} // namespace

class TestAboutDialog : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }
    // site_address_is_a_setting leaves its address in the settings, and the other tests expect
    // mervak.example, so each test starts from cleared ones.
    void init() { test::SettingsSandbox::clear(); }

    void shows_version_support_features_and_site() {
        AboutDialog dialog;
        dialog.show();
        // The positions and heights below are those of a laid-out window, so it has to be on
        // screen before they are read.
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.windowTitle(), QString("About Mervak"));
        QCOMPARE(dialog.width(), 440);

        QLabel* wordmark = dialog.findChild<QLabel*>("aboutWordmark");
        QVERIFY(wordmark);
        QCOMPARE(wordmark->text(), QString("Mervak"));
        // The expected family and size come from the font function, so a new font there needs no
        // edit here, while a style that overrides it on the label fails.
        QCOMPARE(wordmark->font().family(), about_wordmark_font().family());
        QCOMPARE(wordmark->font().pixelSize(), about_wordmark_font().pixelSize());
        QLabel* version = dialog.findChild<QLabel*>("aboutVersion");
        QVERIFY(version);
        QCOMPARE(version->text(), QString("Version 1.0.0"));
        QWidget* support = dialog.findChild<QWidget*>("supportLine");
        QVERIFY(support);
        // Searching under the support line rather than the dialog proves that the text is in that
        // widget.
        QVERIFY(label_with_text(support, support_line_text()));
        QLabel* description = label_with_text(
            &dialog, "A tool for organizing file collections and analyzing storage usage.");
        QVERIFY(description);
        QCOMPARE(description->objectName(), QString("dialogBody"));
        QLabel* section = label_with_text(&dialog, "FEATURES");
        QVERIFY(section);
        QCOMPARE(section->objectName(), QString("sectionLabel"));

        // QLabel::text() gives back the source text, so the tags belong to the expected string.
        const QString features = "— Analyze and find duplicate files<br>"
                                 "— Choose which duplicate files to move aside<br>"
                                 "— Copy unique files between directories<br>"
                                 "— Analyze disk usage with a visual tree";
        QLabel* list = label_with_text(&dialog, features);
        QVERIFY(list);
        QCOMPARE(list->textFormat(), Qt::RichText);
        // Four lines on screen: one feature a line, none wrapped at this width.
        const int line = list->fontMetrics().lineSpacing();
        // With a line spacing of 18 this accepts 72 to 89. One wrapped feature would make a fifth
        // line, 90 or more, and fail.
        QVERIFY2(list->height() >= 4 * line && list->height() < 5 * line,
                 qPrintable(QString::number(list->height())));

        // Top to bottom in the body's order; the fallback line is hidden.
        const QList<QWidget*> order{wordmark, version, support, description, section, list};
        // Each widget must start strictly lower than the one before it, so two on one row fail,
        // and the pairs together prove the order of all six.
        for (int i = 1; i < order.size(); ++i) {
            QVERIFY(top_in(&dialog, order[i - 1]) < top_in(&dialog, order[i]));
        }
        QVERIFY(dialog.link_fallback()->isHidden());

        // Footer: the site on the left, "Close" on the right and default.
        QCOMPARE(dialog.site_link()->text(), QString("mervak.example"));
        QCOMPARE(dialog.site_link()->objectName(), QString("siteLink"));
        QCOMPARE(dialog.site_link()->cursor().shape(), Qt::PointingHandCursor);
        QCOMPARE(dialog.close_action()->text(), QString("Close"));
        QCOMPARE(dialog.close_action()->objectName(), QString("dialogGhost"));
        QVERIFY(dialog.close_action()->isDefault());
        QVERIFY(dialog.site_link()->mapTo(&dialog, QPoint()).x() <
                dialog.close_action()->mapTo(&dialog, QPoint()).x());
        QVERIFY(top_in(&dialog, dialog.site_link()) > top_in(&dialog, list));
    }

    // The dialog runs modally and the first step works on it while it is open: two clicks that
    // fail, then one that succeeds. The second step closes it.
    void site_link_opens_the_site_or_says_where_to_go() {
        test::RecordingLinkHandler handler(false);
        test::AnnouncementRecorder announced;
        test::LogCapture log;
        // A failed QVERIFY inside the lambda leaves only the lambda. This flag is set on its last
        // line, so the check at the end shows that every step before it ran.
        bool checked = false;
        ModalAnswerer answerer(ModalAnswerer::with(
            [&](QWidget* w) {
                auto* dialog = qobject_cast<AboutDialog*>(w);
                QVERIFY(dialog);
                // Taken before any click, as the height the dialog must grow from and later return
                // to.
                const int closed_height = dialog->height();
                LinkFallbackLine* line = dialog->link_fallback();
                const QString where = "Couldn't open your browser. Go to mervak.example.";

                QTest::mouseClick(dialog->site_link(), Qt::LeftButton);
                // The setting and the link's text are a bare host; the scheme is added on opening.
                // Comparing the whole list also proves that one click asks once.
                QCOMPARE(handler.targets, QStringList{"https://mervak.example"});
                QVERIFY(line->isVisible());
                QCOMPARE(line->text(), where);
                QCOMPARE(line->textFormat(), Qt::PlainText);
                QCOMPARE(announced.messages(), QStringList{where});
                QVERIFY(log.contains("Could not open https://mervak.example"));
                const int open_height = dialog->height();
                QVERIFY(open_height > closed_height);

                // Failing again: still one line, the same message, the same height.
                QTest::mouseClick(dialog->site_link(), Qt::LeftButton);
                QCOMPARE(line->text(), where);
                QCOMPARE(dialog->height(), open_height);
                // Counts the widgets themselves, since a second line added below the first would
                // leave `line` and its text unchanged.
                QCOMPARE(dialog->findChildren<LinkFallbackLine*>().size(), 1);

                // A browser answers: the line goes and the dialog shrinks back.
                handler.answer = true;
                QTest::mouseClick(dialog->site_link(), Qt::LeftButton);
                QCOMPARE(handler.targets.size(), 3);
                QVERIFY(line->isHidden());
                QCOMPARE(dialog->height(), closed_height);
                QVERIFY(dialog->isVisible()); // the dialog stays open either way
                checked = true;
            },
            ModalAnswerer::click("Close")));
        // The answerer has to exist before this call, which comes back only after its steps have
        // closed the dialog.
        open_about(nullptr);
        QCOMPARE(answerer.count(), 1);
        QVERIFY(checked);
    }

    void site_address_is_a_setting() {
        // The value goes in before the dialog is built. The link text, the opened address and the
        // fallback message must all follow it, each in its own form.
        settings().setValue(WEB_SITE_KEY, "tools.test");
        test::RecordingLinkHandler handler(false);
        AboutDialog dialog;
        dialog.show();
        QCOMPARE(dialog.site_link()->text(), QString("tools.test"));
        QTest::mouseClick(dialog.site_link(), Qt::LeftButton);
        QCOMPARE(handler.targets, QStringList{"https://tools.test"});
        QCOMPARE(dialog.link_fallback()->text(),
                 QString("Couldn't open your browser. Go to tools.test."));
    }

    void keys_close_it_data() {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<int>("result");
        // The main Return key and the keypad's Enter are different key codes in Qt, so each has
        // its own row.
        QTest::newRow("enter") << Qt::Key_Return << int(QDialog::Accepted);
        QTest::newRow("keypad enter") << Qt::Key_Enter << int(QDialog::Accepted);
        QTest::newRow("escape") << Qt::Key_Escape << int(QDialog::Rejected);
    }
    void keys_close_it() {
        QFETCH(Qt::Key, key);
        // The handler would record any address asked for, so an empty list after the key shows
        // that the key closed the dialog without touching the link.
        test::RecordingLinkHandler handler(true);
        AboutDialog dialog;
        ModalAnswerer answerer(ModalAnswerer::key(key));
        QTEST(dialog.exec(), "result");
        QVERIFY(handler.targets.isEmpty()); // Enter never opened the site
    }

    void pictures_with_every_text_whole() {
        // Refusing the link brings up the fallback line, so the second picture and text check at
        // each zoom cover the dialog in its taller state too.
        test::RecordingLinkHandler handler(false);
        test::for_each_zoom([](double zoom) {
            AboutDialog dialog;
            test::save_render(&dialog, "about_dialog", zoom);
            VERIFY_TEXTS_WHOLE(&dialog);
            QTest::mouseClick(dialog.site_link(), Qt::LeftButton);
            test::save_render(&dialog, "about_dialog_no_browser", zoom);
            VERIFY_TEXTS_WHOLE(&dialog);
        });
    }
};

// QTEST_MAIN creates the QApplication that widgets need and runs the private slots as tests. The
// moc file is included after it because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestAboutDialog)
#include "test_about_dialog.moc"
