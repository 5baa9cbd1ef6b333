/*
 * Pins the shortcut table at two levels: static assertions fix types and constness while
 * compiling, and the test slots compare texts and keys at run time. Entries are first checked by
 * name, then ALL_SHORTCUTS is walked through base pointers, so plain and menu entries go through
 * the same checks of order, identity and parsing. No slot changes anything, so they can run in any
 * order.
 */
#include "gui/shortcuts.h"

#include <QKeySequence>
#include <QSet>
#include <QTest>

#include <type_traits>

using namespace mervak;

// Entries are read-only once built; only menu entries carry a caption.
static_assert(std::is_const_v<decltype(Shortcut::description)>);
static_assert(std::is_const_v<decltype(Shortcut::keys)>);
static_assert(std::is_const_v<decltype(MenuShortcut::menu_text)>);
// decltype of a bare name gives the declared type with its const, so dropping const or turning
// this entry into a MenuShortcut stops the build.
static_assert(std::is_same_v<decltype(NEXT_TAB), const Shortcut>);
static_assert(std::is_same_v<decltype(PREVIOUS_TAB), const Shortcut>);
static_assert(std::is_same_v<decltype(REMOVE_SELECTED_DIRECTORY), const Shortcut>);
static_assert(std::is_same_v<decltype(ZOOM_IN), const MenuShortcut>);

class TestShortcuts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void entries() {
        QCOMPARE(PREFERENCES.description, QStringLiteral("Preferences"));
        QCOMPARE(PREFERENCES.keys, QStringList{"Ctrl+,"});
        QCOMPARE(PREFERENCES.menu_text, QString::fromUtf8("&Preferences\u2026"));
        QCOMPARE(EXIT.menu_text, QStringLiteral("E&xit"));
        QCOMPARE(EXIT.keys, QStringList{"Ctrl+Q"});
        // The extra parentheses keep the comma inside the braces from splitting the macro's
        // arguments. The order of the keys counts, since display() shows the first.
        QCOMPARE(ZOOM_IN.keys, (QStringList{"Ctrl++", "Ctrl+="}));
        QCOMPARE(ZOOM_IN.menu_text, QStringLiteral("Zoom &In"));
        QCOMPARE(ZOOM_OUT.keys, (QStringList{"Ctrl+-", "Ctrl+_"}));
        QCOMPARE(ZOOM_OUT.menu_text, QStringLiteral("Zoom &Out"));
        QCOMPARE(RESET_ZOOM.keys, QStringList{"Ctrl+0"});
        QCOMPARE(RESET_ZOOM.menu_text, QStringLiteral("&Reset Zoom"));
        QCOMPARE(NEXT_TAB.keys, QStringList{"Ctrl+Tab"});
        QCOMPARE(PREVIOUS_TAB.keys, QStringList{"Ctrl+Shift+Tab"});
        QCOMPARE(REMOVE_SELECTED_DIRECTORY.description,
                 QStringLiteral("Remove Selected Directory"));
        QCOMPARE(REMOVE_SELECTED_DIRECTORY.keys, QStringList{"Delete"});
    }

    void every_key_parses() {
        for (const Shortcut* s : ALL_SHORTCUTS) {
            for (const QString& key : s->keys) {
                QVERIFY2(!QKeySequence(key).isEmpty(), qPrintable(key));
            }
        }
    }

    void preferences_order_has_exit_last() {
        const QStringList order = {"Preferences",
                                   "Zoom In",
                                   "Zoom Out",
                                   "Reset Zoom",
                                   "Next Tab",
                                   "Previous Tab",
                                   "Remove Selected Directory",
                                   "Exit"};
        QSet<const Shortcut*> seen;
        for (int i = 0; i < int(ALL_SHORTCUTS.size()); ++i) {
            QCOMPARE(ALL_SHORTCUTS[i]->description, order[i]);
            seen.insert(ALL_SHORTCUTS[i]);
        }
        // A set of pointers drops repeats, so 8 means eight different entries. It also catches a
        // list that is too short, which the loop alone would pass.
        QCOMPARE(seen.size(), 8);
        QCOMPARE(ALL_SHORTCUTS.back(), static_cast<const Shortcut*>(&EXIT));
    }

    void display_shows_the_first_key_natively() {
        QCOMPARE(ZOOM_IN.display(), QKeySequence("Ctrl++").toString(QKeySequence::NativeText));
        // Shows that the two keys have different native texts, so the comparison above really
        // tells which one was chosen.
        QVERIFY(ZOOM_IN.display() != QKeySequence("Ctrl+=").toString(QKeySequence::NativeText));
        QCOMPARE(ZOOM_OUT.display(), QKeySequence("Ctrl+-").toString(QKeySequence::NativeText));
        QCOMPARE(REMOVE_SELECTED_DIRECTORY.display(),
                 QKeySequence("Delete").toString(QKeySequence::NativeText));
    }
};

QTEST_MAIN(TestShortcuts)
#include "test_shortcuts.moc"
