// Keep rules: which copy each rule keeps (ties, undated copies), the folder match,
// the folder list's order, set headings and the Select menu's entries.

#include "gui/widgets/duplicate_set_rules.h"
#include "gui/widgets/plain_text.h"

#include "support/fixtures.h"

#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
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

    // A few rows tall whatever the count, over the list of every folder: it
    // scrolls, a long folder is elided in the middle and whole in its tooltip.
    void the_folder_submenu_is_a_short_list_that_scrolls() {
        QStringList folders;
        for (int i = 0; i < 4464; ++i) {
            folders << QStringLiteral("/library/album %1").arg(i, 4, 10, QChar(u'0'));
        }
        const QString long_folder =
            QStringLiteral("/library/") + QString(300, u'x') + QStringLiteral("/the end");
        folders << long_folder;
        QStringList chosen;
        std::unique_ptr<QPushButton> button(build_keep_rules_button(
            [](KeepRule) {}, [&chosen](const QString& folder) { chosen << folder; }, folders,
            {QStringLiteral("Keep"),
             QStringLiteral("choose which copy to keep in every set"),
             {}}));
        auto* submenu = dynamic_cast<FolderMenu*>(button->menu()->actions().last()->menu());
        QVERIFY(submenu != nullptr);
        submenu->popup(QPoint(0, 0));
        QTRY_VERIFY(submenu->isVisible());
        const QRect screen = submenu->screen()->availableGeometry();
        QVERIFY(submenu->height() <= screen.height() / 2);
        QVERIFY(submenu->width() <= screen.width() / 2 + 50);
        QListView* list = submenu->folder_list();
        QCOMPARE(list->model()->rowCount(), int(folders.size()));
        QVERIFY(list->verticalScrollBar()->maximum() > 0);
        QCOMPARE(list->textElideMode(), Qt::ElideMiddle);
        const QModelIndex last = list->model()->index(list->model()->rowCount() - 1, 0);
        QCOMPARE(last.data(Qt::ToolTipRole).toString(), plain_tooltip(long_folder));
        // The last folder is reached from the keyboard and chosen with Return.
        QCOMPARE(QApplication::focusWidget(), submenu->filter_field());
        QTest::keyClick(list, Qt::Key_End);
        QCOMPARE(list->currentIndex().row(), last.row());
        QTRY_VERIFY(list->viewport()->rect().intersects(list->visualRect(last)));
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(chosen, QStringList{long_folder});
        QTRY_VERIFY(!submenu->isVisible());
    }

    void a_typed_filter_narrows_the_folders() {
        QStringList folders{QStringLiteral("/a/Tom & Jerry"), QStringLiteral("/a/Café"),
                            QStringLiteral("/b/café au lait"), QStringLiteral("/b/zz")};
        QStringList chosen;
        std::unique_ptr<QPushButton> button(build_keep_rules_button(
            [](KeepRule) {}, [&chosen](const QString& folder) { chosen << folder; }, folders,
            {QStringLiteral("Use"), QString(), {}}));
        auto* submenu = dynamic_cast<FolderMenu*>(button->menu()->actions().last()->menu());
        submenu->popup(QPoint(0, 0));
        QTRY_VERIFY(submenu->isVisible());
        QTest::keyClicks(submenu->filter_field(), QStringLiteral("CAF"));
        QCOMPARE(submenu->entries(),
                 (QStringList{QStringLiteral("/a/Café"), QStringLiteral("/b/café au lait")}));
        // Down moves to the second; Return in the field chooses it.
        QTest::keyClick(submenu->filter_field(), Qt::Key_Down);
        QTest::keyClick(submenu->filter_field(), Qt::Key_Return);
        QCOMPARE(chosen, QStringList{QStringLiteral("/b/café au lait")});
        // "&" is matched and shown as written.
        submenu->popup(QPoint(0, 0));
        QTRY_VERIFY(submenu->isVisible());
        submenu->filter_field()->setText(QStringLiteral("&"));
        QCOMPARE(submenu->entries(), QStringList{QStringLiteral("/a/Tom & Jerry")});
        const QModelIndex row = submenu->folder_list()->model()->index(0, 0);
        QTest::mouseClick(submenu->folder_list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                          submenu->folder_list()->visualRect(row).center());
        QCOMPARE(chosen.last(), QStringLiteral("/a/Tom & Jerry"));
        // Nothing matches: Return chooses nothing.
        submenu->popup(QPoint(0, 0));
        QTRY_VERIFY(submenu->isVisible());
        submenu->filter_field()->setText(QStringLiteral("nowhere"));
        QVERIFY(submenu->entries().isEmpty());
        QTest::keyClick(submenu->filter_field(), Qt::Key_Return);
        QCOMPARE(chosen.size(), qsizetype(2));
        submenu->hide();
    }

    void a_long_folder_list_is_whole_when_the_menu_opens_data() {
        QTest::addColumn<bool>("from_the_source");
        QTest::newRow("given") << false;
        QTest::newRow("folders asked for as it opens") << true;
    }
    void a_long_folder_list_is_whole_when_the_menu_opens() {
        QFETCH(bool, from_the_source);
        QStringList folders;
        for (int i = 0; i < 3000; ++i) {
            folders << QStringLiteral("/library/album &%1").arg(i, 4, 10, QChar(u'0'));
        }
        QWidget parent;
        QStringList chosen;
        FolderMenu menu(QStringLiteral("Keep &copies in a folder"), &parent,
                        [&chosen](const QString& folder) { chosen << folder; });
        if (from_the_source) {
            menu.set_folders_source([&folders] { return folders; });
            QVERIFY(!menu.listed());
        } else {
            menu.set_folders(folders);
        }
        menu.popup(QPoint(0, 0));
        QTRY_VERIFY(menu.isVisible());
        QVERIFY(menu.listed());
        QCOMPARE(menu.entries(), folders);
        QTest::keyClick(menu.folder_list(), Qt::Key_End);
        QTest::keyClick(menu.folder_list(), Qt::Key_Return);
        QCOMPARE(chosen, QStringList{folders.last()});
        // Listed once: later folders change nothing.
        menu.set_folders({QStringLiteral("/other")});
        QCOMPARE(menu.entries().size(), qsizetype(3000));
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
        auto* folder_menu = dynamic_cast<FolderMenu*>(actions[3]->menu());
        QVERIFY(folder_menu != nullptr);
        QCOMPARE(folder_menu->entries(), (QStringList{"/R&D", "/b"}));
        folder_menu->choose_row(0);
        QCOMPARE(folders_chosen, QStringList{"/R&D"});
        if (with_invert) {
            actions.last()->trigger();
            QCOMPARE(inverted, 1);
        }
    }

    void the_folder_submenu_stands_when_there_is_no_folder() {
        std::unique_ptr<QPushButton> button(build_keep_rules_button(
            [](KeepRule) {}, [](const QString&) {}, {}, {QStringLiteral("Use"), QString(), {}}));
        auto* folder_menu = dynamic_cast<FolderMenu*>(button->menu()->actions().last()->menu());
        QVERIFY(folder_menu != nullptr);
        QVERIFY(folder_menu->entries().isEmpty());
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
