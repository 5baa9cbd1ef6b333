// Keep rules: which copy each rule keeps (ties, undated copies), the folder match,
// the folder list's order, set headings and the Select menu's entries.

#include "gui/widgets/duplicate_set_rules.h"

#include "support/fixtures.h"

#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTest>

#include <memory>

using namespace mervak;

namespace {

DuplicateFileInfo info(const QString& path, std::optional<double> modified = std::nullopt,
                       std::optional<std::int64_t> size = 10) {
    return DuplicateFileInfo{path, size, modified};
}

const std::optional<double> undated;

// The entries of a menu as shown: submenus by title, separators as "—".
QStringList entries(const QMenu* menu) {
    QStringList out;
    for (const QAction* action : menu->actions()) {
        out << (action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return out;
}

} // namespace

Q_DECLARE_METATYPE(mervak::KeepRule)

class TestDuplicateSetRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A path in the walker's form gives its folder without being taken apart: the
    // same folder the rules give, and for any other text the rules' own answer.
    void a_plain_path_gives_the_folder_the_rules_give_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("plain");
        QTest::newRow("posix file") << false << "/home/ada/Pictures/a.jpg" << true;
        QTest::newRow("posix at the root") << false << "/a.jpg" << true;
        QTest::newRow("posix dot-dot stays") << false << "/a/../b/c.txt" << true;
        QTest::newRow("posix backslash is a name") << false << "/a\\b/c" << true;
        QTest::newRow("posix doubled separator") << false << "/a//b/c" << false;
        QTest::newRow("posix dot part") << false << "/a/./b" << false;
        QTest::newRow("posix trailing separator") << false << "/a/b/" << false;
        QTest::newRow("posix relative") << false << "a/b" << false;
        QTest::newRow("windows file") << true << "C:\\Users\\me\\a.txt" << true;
        QTest::newRow("windows at the root") << true << "c:\\a.txt" << true;
        QTest::newRow("windows forward slash") << true << "C:/Users/me/a.txt" << false;
        QTest::newRow("windows share") << true << "\\\\server\\share\\a.txt" << false;
        QTest::newRow("windows doubled separator") << true << "C:\\a\\\\b" << false;
        QTest::newRow("windows dot part") << true << "C:\\a\\.\\b" << false;
    }
    void a_plain_path_gives_the_folder_the_rules_give() {
        QFETCH(bool, windows);
        QFETCH(QString, path);
        QFETCH(bool, plain);
        const PathRules& rules = windows ? PathRules::windows() : PathRules::posix();
        QCOMPARE(plain_parent_folder(path, rules).has_value(), plain);
        if (plain) {
            QCOMPARE(plain_parent_folder(path, rules)->toString(), rules.parent(path));
        }
        QCOMPARE(parent_folder(path, rules), rules.parent(path));
    }

    void the_folder_submenu_is_one_column_that_scrolls() {
        QStringList folders;
        for (int i = 0; i < 400; ++i) {
            folders << QStringLiteral("/library/album %1").arg(i, 4, 10, QChar(u'0'));
        }
        std::unique_ptr<QPushButton> button(
            build_keep_rules_button([](KeepRule) {}, [](const QString&) {}, folders,
                                    {QStringLiteral("Keep"),
                                     QStringLiteral("choose which copy to keep in every set"),
                                     {}}));
        QMenu* submenu = button->menu()->actions().last()->menu();
        QVERIFY(submenu->style()->styleHint(QStyle::SH_Menu_Scrollable, nullptr, submenu));
        submenu->popup(QPoint(0, 0));
        QTRY_VERIFY(submenu->isVisible());
        const QRect screen = submenu->screen()->geometry();
        QVERIFY(submenu->height() <= screen.height());
        const int left = submenu->actionGeometry(submenu->actions().first()).left();
        for (QAction* action : submenu->actions()) {
            QCOMPARE(submenu->actionGeometry(action).left(), left);
        }
        // The last folder is reached from the keyboard.
        QTest::keyClick(submenu, Qt::Key_End);
        QCOMPARE(submenu->activeAction(), submenu->actions().last());
        QTRY_VERIFY(submenu->rect().contains(submenu->actionGeometry(submenu->actions().last())));
        submenu->hide();
    }

    void a_long_folder_list_is_whole_when_the_menu_opens_data() {
        QTest::addColumn<bool>("wait_for_the_slices");
        QTest::addColumn<bool>("from_the_source");
        QTest::newRow("opened at once") << false << false;
        QTest::newRow("opened after the slices") << true << false;
        QTest::newRow("folders asked for as it opens") << false << true;
    }
    void a_long_folder_list_is_whole_when_the_menu_opens() {
        QFETCH(bool, wait_for_the_slices);
        QFETCH(bool, from_the_source);
        QStringList folders;
        QStringList shown;
        for (int i = 0; i < 3000; ++i) {
            folders << QStringLiteral("/library/album &%1").arg(i, 4, 10, QChar(u'0'));
            shown << QStringLiteral("/library/album &&%1").arg(i, 4, 10, QChar(u'0'));
        }
        QWidget parent;
        QStringList chosen;
        FolderMenu menu(QStringLiteral("Keep &copies in a folder"), &parent,
                        [&chosen](const QString& folder) { chosen << folder; });
        if (from_the_source) {
            menu.set_folders_source([&folders] { return folders; });
        } else {
            menu.set_folders(folders);
        }
        if (wait_for_the_slices) {
            QTRY_VERIFY(menu.listed());
        } else {
            QVERIFY(!menu.listed());
        }
        menu.popup(QPoint(0, 0));
        QTRY_VERIFY(menu.isVisible());
        QVERIFY(menu.listed());
        QStringList texts;
        for (const QAction* action : menu.actions()) {
            QVERIFY(action->isVisible());
            QVERIFY(action->isEnabled());
            texts << action->text();
        }
        QCOMPARE(texts, shown);
        QTest::keyClick(&menu, Qt::Key_End);
        QCOMPARE(menu.activeAction(), menu.actions().last());
        QTest::keyClick(&menu, Qt::Key_Return);
        QCOMPARE(chosen, QStringList{folders.last()});
        // Listed once: later folders change nothing.
        menu.set_folders({QStringLiteral("/other")});
        QCOMPARE(menu.actions().size(), qsizetype(3000));
    }

    void rules_pick_a_copy_data() {
        QTest::addColumn<FileInfoList>("set");
        QTest::addColumn<KeepRule>("rule");
        QTest::addColumn<int>("expected");
        const FileInfoList tied{info("/a/x", 5.0), info("/b/x", 9.0), info("/c/x", 9.0),
                                info("/d/x", 5.0)};
        QTest::newRow("newest tie goes to the first") << tied << KeepRule::NEWEST << 1;
        QTest::newRow("oldest tie goes to the first") << tied << KeepRule::OLDEST << 0;
        const FileInfoList half{info("/a/x", 10.0), info("/b/x", 10.5)};
        QTest::newRow("half a second is no tie") << half << KeepRule::NEWEST << 1;
        const FileInfoList one_dated{info("/a/x", undated), info("/b/x", 3.0)};
        QTest::newRow("newest passes over undated") << one_dated << KeepRule::NEWEST << 1;
        QTest::newRow("oldest passes over undated") << one_dated << KeepRule::OLDEST << 1;
        const FileInfoList none_dated{info("/a/x"), info("/b/x")};
        QTest::newRow("no copy dated, newest") << none_dated << KeepRule::NEWEST << 0;
        QTest::newRow("no copy dated, oldest") << none_dated << KeepRule::OLDEST << 0;
        const FileInfoList lengths{info("/long/x", 1.0), info("/ab/x", 9.0), info("/cd/x", 2.0)};
        QTest::newRow("shortest: equal lengths, lower index, dates aside")
            << lengths << KeepRule::SHORTEST_PATH << 1;
        // Four code points in seven UTF-16 units against six in six.
        const FileInfoList astral{info(QString::fromUtf8("/\xF0\x9F\x98\x80\xF0\x9F\x98\x80"
                                                         "\xF0\x9F\x98\x80")),
                                  info("/abcde")};
        QTest::newRow("shortest counts code points") << astral << KeepRule::SHORTEST_PATH << 0;
        QTest::newRow("a lone copy") << FileInfoList{info("/a")} << KeepRule::NEWEST << 0;
    }
    void rules_pick_a_copy() {
        QFETCH(FileInfoList, set);
        QFETCH(KeepRule, rule);
        QFETCH(int, expected);
        QCOMPARE(kept_index(set, rule), expected);
    }

    void parent_folders_from_text_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("drive top") << true << R"(C:\a.txt)"
                                   << R"(C:\)";
        QTest::newRow("share top") << true << R"(\\srv\share\a.txt)"
                                   << R"(\\srv\share\)";
        QTest::newRow("bare name") << true << "a.txt"
                                   << ".";
        QTest::newRow("forward separators") << true << "C:/Users/me/a.txt"
                                            << R"(C:\Users\me)";
        QTest::newRow("repeats and dots dropped, .. kept") << true << R"(C:\a\\b\.\..\c.txt)"
                                                           << R"(C:\a\b\..)";
        QTest::newRow("case kept") << true << R"(C:\Photos\a.txt)"
                                   << R"(C:\Photos)";
        QTest::newRow("posix") << false << "/home/u/a.txt"
                               << "/home/u";
        QTest::newRow("posix top") << false << "/a.txt"
                                   << "/";
        QTest::newRow("posix backslash is a name") << false << R"(/a\b.txt)"
                                                   << "/";
    }
    void parent_folders_from_text() {
        QFETCH(bool, windows);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(parent_folder(path, windows ? PathRules::windows() : PathRules::posix()),
                 expected);
    }

    void a_folder_matches_only_copies_directly_in_it_data() {
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("first copy in it") << false << "/a" << std::optional<int>(1);
        QTest::newRow("not a subfolder") << false << "/a/sub" << std::optional<int>(0);
        QTest::newRow("letter case counts") << false << "/A" << std::optional<int>(3);
        QTest::newRow("no copy there") << false << "/b" << std::optional<int>();
        QTest::newRow("case counts under Windows rules too")
            << true << R"(\a)" << std::optional<int>(1);
        QTest::newRow("windows, other case") << true << R"(\A)" << std::optional<int>(3);
    }
    void a_folder_matches_only_copies_directly_in_it() {
        QFETCH(bool, windows);
        QFETCH(QString, folder);
        QFETCH(std::optional<int>, expected);
        const FileInfoList set{info("/a/sub/x"), info("/a/x"), info("/a/y"), info("/A/x")};
        QCOMPARE(
            kept_index_in_folder(set, folder, windows ? PathRules::windows() : PathRules::posix()),
            expected);
    }

    void folders_are_listed_once_in_code_point_order() {
        const QList<FileInfoList> sets{
            {info("/a/z/1"), info("/a b/2"), info("/a/z/3")},
            {info("/B/4"), info("/b/5"), info(QString::fromUtf8("/\xF0\x9F\x98\x80/6"))},
            {info(QString::fromUtf8("/\xEF\xBF\xBD/7")), info("/a b/8")},
        };
        // A blank sorts before the separator, capitals before small letters, and
        // U+FFFD before U+1F600.
        QCOMPARE(distinct_parent_folders(sets, PathRules::posix()),
                 (QStringList{"/B", "/a b", "/a/z", "/b", QString::fromUtf8("/\xEF\xBF\xBD"),
                              QString::fromUtf8("/\xF0\x9F\x98\x80")}));
        DuplicateSets map;
        map[QStringLiteral("h1")] = sets[1];
        map[QStringLiteral("h2")] = sets[0];
        QCOMPARE(distinct_parent_folders(map, PathRules::posix()).first(), QStringLiteral("/B"));
        QCOMPARE(
            distinct_parent_folders(QList<FileInfoList>{{info(R"(C:\a b\x)"), info(R"(C:\a\z\y)")}},
                                    PathRules::windows()),
            (QStringList{R"(C:\a b)", R"(C:\a\z)"}));
    }

    void headings_name_the_set_data() {
        QTest::addColumn<FileInfoList>("set");
        QTest::addColumn<QString>("expected");
        QTest::newRow("one other name")
            << FileInfoList{info("/p/IMG_1.jpg", 1.0, 1536), info("/q/IMG_1.jpg", 1.0, 1536),
                            info("/q/copy.jpg", 1.0, 1536)}
            << "IMG_1.jpg (+1 other name) · 1.5 KB · 3 files";
        QTest::newRow("names differ only in case")
            << FileInfoList{info("/p/a.txt"), info("/p/A.txt")}
            << "a.txt (+1 other name) · 10.0 B · 2 files";
        QTest::newRow("two other names") << FileInfoList{info("/x/a"), info("/x/b"), info("/x/c")}
                                         << "a (+2 other names) · 10.0 B · 3 files";
        QTest::newRow("empty files")
            << FileInfoList{info("/x/e", 1.0, 0), info("/y/e", 1.0, 0)} << "e · 0.0 B · 2 files";
        QTest::newRow("no size") << FileInfoList{info("/x/n", 1.0, std::nullopt), info("/y/n")}
                                 << "n · 0.0 B · 2 files";
        FileInfoList many;
        for (int i = 0; i < 1200; ++i) {
            many << info(QStringLiteral("/m/%1/f").arg(i), 1.0, 1048576);
        }
        QTest::newRow("plain digits") << many << "f · 1.0 MB · 1200 files";
    }
    void headings_name_the_set() {
        QFETCH(FileInfoList, set);
        QFETCH(QString, expected);
        QCOMPARE(set_heading(set, PathRules::posix()), expected);
    }

    void the_select_menu_offers_rules_folders_and_invert_data() {
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("with_invert");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("move-aside chooser") << "Keep" << true
                                            << QStringList{"Keep &newest (modified)",
                                                           "Keep &oldest (modified)",
                                                           "Keep &shortest path",
                                                           "Keep &copies in a folder",
                                                           "—",
                                                           "&Invert selection"};
        QTest::newRow("copy chooser")
            << "Use" << false
            << QStringList{"Use &newest (modified)", "Use &oldest (modified)", "Use &shortest path",
                           "Use &copies in a folder"};
    }
    void the_select_menu_offers_rules_folders_and_invert() {
        QFETCH(QString, verb);
        QFETCH(bool, with_invert);
        QFETCH(QStringList, expected);
        QList<KeepRule> rules;
        QStringList folders_chosen;
        int inverted = 0;
        KeepRulesButtonOptions options{verb, QStringLiteral("choose which copy in every set"), {}};
        if (with_invert) {
            options.on_invert = [&inverted] { ++inverted; };
        }
        std::unique_ptr<QPushButton> button(build_keep_rules_button(
            [&rules](KeepRule rule) { rules << rule; },
            [&folders_chosen](const QString& folder) { folders_chosen << folder; },
            {QStringLiteral("/R&D"), QStringLiteral("/b")}, options));
        QCOMPARE(button->text(), QStringLiteral("Select"));
        QCOMPARE(button->objectName(), QStringLiteral("dialogGhost"));
        QCOMPARE(button->accessibleName(),
                 QStringLiteral("Select: choose which copy in every set"));
        QCOMPARE(button->toolTip(), QStringLiteral("choose which copy in every set"));
        QMenu* menu = button->menu();
        QVERIFY(menu != nullptr);
        QVERIFY(menu->parent() == button.get());
        QCOMPARE(entries(menu), expected);

        const QList<QAction*> actions = menu->actions();
        for (int i = 2; i >= 0; --i) {
            actions[i]->trigger();
        }
        QCOMPARE(rules,
                 (QList<KeepRule>{KeepRule::SHORTEST_PATH, KeepRule::OLDEST, KeepRule::NEWEST}));
        QMenu* folder_menu = actions[3]->menu();
        QCOMPARE(entries(folder_menu), (QStringList{"/R&&D", "/b"}));
        folder_menu->actions().first()->trigger();
        QCOMPARE(folders_chosen, QStringList{"/R&D"});
        if (with_invert) {
            actions.last()->trigger();
            QCOMPARE(inverted, 1);
        }
    }

    void the_folder_submenu_stands_when_there_is_no_folder() {
        std::unique_ptr<QPushButton> button(build_keep_rules_button(
            [](KeepRule) {}, [](const QString&) {}, {}, {QStringLiteral("Use"), QString(), {}}));
        QMenu* folder_menu = button->menu()->actions().last()->menu();
        QVERIFY(folder_menu != nullptr);
        QVERIFY(folder_menu->actions().isEmpty());
    }

    void a_failing_callback_stays_inside_its_entry() {
        std::unique_ptr<QPushButton> button(build_keep_rules_button(
            [](KeepRule) { throw std::runtime_error("boom"); }, [](const QString&) {}, {},
            {QStringLiteral("Keep"), QString(), {}}));
        mervak::test::LogCapture log;
        button->menu()->actions().first()->trigger(); // logged, not thrown
        QVERIFY(log.contains(QStringLiteral("Applying a keep rule")));
        QVERIFY(log.contains(QStringLiteral("boom")));
    }
};

QTEST_MAIN(TestDuplicateSetRules)
#include "test_duplicate_set_rules.moc"
