// The folder-set checks before a run: the path rules under both rule sets, the
// three warnings and their wording on real folders, and a system failure that
// warns instead of escaping.

#include "gui/panels/directory_checks.h"

#include "support/fixtures.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QTest>

#include <cerrno>
#include <map>

#include <sys/mount.h>

using namespace mervak;
using mervak::test::ModalAnswerer;

namespace {

const PathRules& rules_named(const QString& name) {
    return name == "windows" ? PathRules::windows() : PathRules::posix();
}

// The Windows tables run on written paths alone: resolution is the identity.
FolderPathRules written(const QString& name) {
    FolderPathRules r;
    r.rules = &rules_named(name);
    r.resolve = [](const QString& path) { return path; };
    return r;
}

QString lines(const QStringList& parts) {
    return parts.join('\n');
}

struct Checked {
    bool passed = false;
    ModalAnswerer::Seen seen;
    int dialogs = 0;
};

Checked check(const std::vector<DirectoryGroup>& groups) {
    QWidget parent;
    ModalAnswerer answerer(ModalAnswerer::accept());
    Checked c;
    c.passed = directories_pass_checks(&parent, groups);
    c.dialogs = answerer.count();
    c.seen = answerer.last();
    return c;
}

QString body_of(const Checked& c) {
    return c.seen.texts.isEmpty() ? QString() : c.seen.texts.last();
}

} // namespace

class TestDirectoryChecks : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    // --- path rules ---

    void path_rules_data() {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("a_inside_b");
        QTest::addColumn<bool>("same");
        QTest::addColumn<bool>("a_before_b");
        QTest::newRow("W child") << "windows"
                                 << "C:\\Data\\x"
                                 << "C:\\Data" << true << false << false;
        QTest::newRow("W whole parts") << "windows"
                                       << "C:\\Database"
                                       << "C:\\Data" << false << false << false;
        QTest::newRow("W other drive") << "windows"
                                       << "D:\\Data"
                                       << "C:\\Data" << false << false << false;
        QTest::newRow("W case folded") << "windows"
                                       << "c:\\data\\X"
                                       << "C:\\Data" << true << false << false;
        QTest::newRow("W equal") << "windows"
                                 << "C:\\DATA"
                                 << "c:\\data" << true << true << false;
        QTest::newRow("W separator first") << "windows"
                                           << "C:\\a\\b"
                                           << "C:\\a b" << false << false << true;
        QTest::newRow("W lower before upper") << "windows"
                                              << "C:\\a"
                                              << "C:\\B" << false << false << true;
        QTest::newRow("W share") << "windows"
                                 << "\\\\srv\\share\\x"
                                 << "\\\\srv\\share" << true << false << false;
        QTest::newRow("W other share") << "windows"
                                       << "\\\\srv\\other\\x"
                                       << "\\\\srv\\share" << false << false << true;
        QTest::newRow("P child") << "posix"
                                 << "/data/x"
                                 << "/data" << true << false << false;
        QTest::newRow("P whole parts") << "posix"
                                       << "/database"
                                       << "/data" << false << false << false;
        QTest::newRow("P case counts") << "posix"
                                       << "/d/photos"
                                       << "/d/Photos" << false << false << false;
        QTest::newRow("P separator first") << "posix"
                                           << "/a/b"
                                           << "/a b" << false << false << true;
        QTest::newRow("P root holds all") << "posix"
                                          << "/x"
                                          << "/" << true << false << false;
        QTest::newRow("P beyond the BMP") << "posix"
                                          << "/\uFF61"
                                          << "/\U0001F600" << false << false << true;
    }
    void path_rules() {
        QFETCH(QString, style);
        QFETCH(QString, a);
        QFETCH(QString, b);
        const PathRules& r = rules_named(style);
        QTEST(lies_inside(a, b, r), "a_inside_b");
        QTEST(same_folder(a, b, r), "same");
        QTEST(folder_order_less(a, b, r), "a_before_b");
    }

    void nesting_names_the_inner_folder_first_data() {
        QTest::addColumn<QString>("style");
        QTest::addColumn<QStringList>("dirs");
        QTest::addColumn<QString>("inner");
        QTest::addColumn<QString>("outer");
        QTest::newRow("child after")
            << "windows" << QStringList{"C:\\Data", "C:\\Data\\x"} << "C:\\Data\\x"
            << "C:\\Data";
        QTest::newRow("child before")
            << "windows" << QStringList{"C:\\Data\\x", "C:\\Data"} << "C:\\Data\\x"
            << "C:\\Data";
        QTest::newRow("not nested") << "windows" << QStringList{"C:\\Data", "C:\\Database"} << ""
                                    << "";
        QTest::newRow("other drives") << "windows" << QStringList{"C:\\Data", "D:\\Data"} << ""
                                      << "";
        QTest::newRow("the earlier twin is inner")
            << "windows" << QStringList{"C:\\Data", "c:\\data"} << "C:\\Data"
            << "c:\\data";
        QTest::newRow("posix case apart") << "posix" << QStringList{"/d/Photos", "/d/photos"} << ""
                                          << "";
    }
    void nesting_names_the_inner_folder_first() {
        QFETCH(QString, style);
        QFETCH(QStringList, dirs);
        QFETCH(QString, inner);
        QFETCH(QString, outer);
        const std::optional<QString> body = check_nested_directories(dirs, written(style));
        if (inner.isEmpty()) {
            QVERIFY(!body);
            return;
        }
        QVERIFY(body);
        QCOMPARE(*body, lines({"Nested folders detected:", "", inner, "", "is inside:", "", outer,
                               "", "Please remove one of them from this set."}));
    }

    void overlap_lists_shared_folders_in_folder_order() {
        const QStringList set{"C:\\a b", "C:\\B", "C:\\a\\b", "C:\\a", "c:\\A"};
        const auto body = check_overlapping_directories(set, set, written("windows"));
        QVERIFY(body);
        QCOMPARE(*body,
                 lines({"The following folders appear in both sets:", "", "C:\\a", "C:\\a\\b",
                        "C:\\a b", "C:\\B", "", "Please remove them from one of the sets."}));
    }

    void overlap_names_the_first_sets_folder_first_data() {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QString>("named_first");
        QTest::addColumn<QString>("named_second");
        QTest::newRow("outer first")
            << QStringList{"D:\\Photos"} << QStringList{"D:\\Photos\\2020"} << "D:\\Photos"
            << "D:\\Photos\\2020";
        QTest::newRow("inner first")
            << QStringList{"D:\\Photos\\2020"} << QStringList{"D:\\Photos"} << "D:\\Photos\\2020"
            << "D:\\Photos";
        QTest::newRow("other drives")
            << QStringList{"C:\\Photos"} << QStringList{"D:\\Photos"} << ""
            << "";
    }
    void overlap_names_the_first_sets_folder_first() {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QString, named_first);
        QFETCH(QString, named_second);
        const auto body = check_overlapping_directories(first, second, written("windows"));
        if (named_first.isEmpty()) {
            QVERIFY(!body);
            return;
        }
        QVERIFY(body);
        QCOMPARE(*body,
                 lines({"Folder overlap detected:", "", named_first, "", "overlaps with:", "",
                        named_second, "", "Please make sure the folders don't overlap."}));
    }

    // --- the checks on real folders ---

    void missing_folders_are_listed_up_to_ten_data() {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("more");
        QTest::newRow("one") << 1 << "A selected folder no longer exists."
                             << "";
        QTest::newRow("twelve") << 12 << "Selected folders no longer exist."
                                << "\u2026and 2 more";
        QTest::newRow("1,010") << 1010 << "Selected folders no longer exist."
                               << "\u2026and 1,000 more";
    }
    void missing_folders_are_listed_up_to_ten() {
        QFETCH(int, count);
        QFETCH(QString, more);
        test::TempTree t;
        QStringList gone;
        for (int i = 0; i < count; ++i) {
            gone << t.path(QString("gone%1").arg(i));
        }
        const Checked c = check({DirectoryGroup{"this set", gone}});
        QVERIFY(!c.passed);
        QCOMPARE(c.dialogs, 1);
        QCOMPARE(c.seen.title, QString("Folders not found"));
        QFETCH(QString, heading);
        QVERIFY(c.seen.texts.contains(heading));
        QStringList expected = gone.mid(0, 10);
        if (!more.isEmpty()) {
            expected << more;
        }
        const QString p = count == 1 ? "it" : "them";
        expected << ""
                 << "Please remove " + p + " from the list, or restore " + p + ", and run again.";
        QCOMPARE(body_of(c), lines(expected));
    }

    void files_dangling_links_and_twice_listed_folders_count_as_missing() {
        test::TempTree t;
        const QString file = t.write("file.txt", "x");
        t.mkdir("target");
        const QString link = t.symlink(t.path("target"), "link");
        QVERIFY(QDir(t.path("target")).removeRecursively());
        const QString gone = t.path("gone");
        const Checked c = check({DirectoryGroup{"the first set", {file, gone}},
                                 DirectoryGroup{"the second set", {link, gone}}});
        QVERIFY(!c.passed);
        QVERIFY(c.seen.texts.contains("Selected folders no longer exist."));
        QCOMPARE(body_of(c), lines({file, gone, link, gone, "",
                                    "Please remove them from the list, or restore them, and run "
                                    "again."}));
    }

    void a_missing_folder_comes_before_nesting() {
        test::TempTree t;
        t.mkdir("a/b");
        const Checked c =
            check({DirectoryGroup{"this set", {t.path("a"), t.path("a/b"), t.path("gone")}}});
        QCOMPARE(c.seen.title, QString("Folders not found"));
        QCOMPARE(c.dialogs, 1);
    }

    void a_link_and_its_target_are_one_folder_twice() {
        test::TempTree t;
        t.mkdir("real");
        const QString link = t.symlink(t.path("real"), "alias");
        const Checked c = check({DirectoryGroup{"this set", {link, t.path("real")}}});
        QVERIFY(!c.passed);
        QCOMPARE(c.seen.title, QString("Nested folders"));
        QVERIFY(c.seen.texts.contains("Folders in this set overlap."));
        const QString real = QFileInfo(t.path("real")).canonicalFilePath();
        QCOMPARE(body_of(c), lines({"Nested folders detected:", "", real, "", "is inside:", "",
                                    real, "", "Please remove one of them from this set."}));
    }

    void a_reference_set_may_nest_but_not_overlap() {
        test::TempTree t;
        t.mkdir("clean");
        t.mkdir("ref/inner");
        const QString ref = QFileInfo(t.path("ref")).canonicalFilePath();
        const Checked passes =
            check({DirectoryGroup{"the Copy Files From set", {t.path("clean")}},
                   DirectoryGroup{"the Compare Against set", {ref, ref + "/inner"}, false}});
        QVERIFY(passes.passed);
        QCOMPARE(passes.dialogs, 0);
        const Checked overlaps =
            check({DirectoryGroup{"the Move Duplicates Aside From set", {ref + "/inner"}},
                   DirectoryGroup{"the Compare Against set", {ref}, false}});
        QVERIFY(!overlaps.passed);
        QCOMPARE(overlaps.seen.title, QString("Overlapping folders"));
        QVERIFY(overlaps.seen.texts.contains("The two sets share folders."));
        QCOMPARE(body_of(overlaps),
                 lines({"Folder overlap detected:", "", ref + "/inner", "", "overlaps with:", "",
                        ref, "", "Please make sure the folders don't overlap."}));
    }

    // Texts that differ but name one folder by the file system's word (a short
    // name beside its long one; NTFS folds letters by its own table), and texts
    // alike of folders that are not both there.
    void one_folder_by_identity_where_the_texts_differ_data() {
        QTest::addColumn<QStringList>("first");
        QTest::addColumn<QStringList>("second");
        QTest::addColumn<QString>("outcome"); // "", "shared", "overlap", "nested"
        QTest::addColumn<bool>("by_text");    // the texts alone find it too
        QTest::newRow("short and long name")
            << QStringList{"C:\\PROGRA~1"} << QStringList{"C:\\Program Files"} << "shared" << false;
        QTest::newRow("inside the short name's folder")
            << QStringList{"C:\\PROGRA~1\\app"} << QStringList{"C:\\Program Files"} << "overlap"
            << false;
        QTest::newRow("nested by identity in one set")
            << QStringList{"C:\\DOCUME~1\\x", "C:\\Documents"} << QStringList{} << "nested"
            << false;
        QTest::newRow("Kelvin sign, one folder")
            << QStringList{QString::fromUtf16(u"C:\\\u212Ailn")} << QStringList{"C:\\kiln"}
            << "shared" << true;
        QTest::newRow("capital and small sharp s")
            << QStringList{QString::fromUtf16(u"C:\\Stra\u1E9Ee\\a")}
            << QStringList{QString::fromUtf16(u"C:\\stra\u00DFe")} << "overlap" << true;
        QTest::newRow("other identities stay apart")
            << QStringList{"C:\\one"} << QStringList{"C:\\two"} << "" << false;
        QTest::newRow("texts alike decide where nothing is there")
            << QStringList{"C:\\Gone"} << QStringList{"c:\\gone"} << "shared" << true;
    }
    void one_folder_by_identity_where_the_texts_differ() {
        QFETCH(QStringList, first);
        QFETCH(QStringList, second);
        QFETCH(QString, outcome);
        QFETCH(bool, by_text);
        // What the file system answers for each folder that is there.
        const std::map<QString, platform::FileIdentity> disk{
            {"C:\\PROGRA~1", {1, 10, 0}},
            {"C:\\Program Files", {1, 10, 0}},
            {"C:\\PROGRA~1\\app", {1, 11, 0}},
            {"C:\\DOCUME~1\\x", {1, 13, 0}},
            {"C:\\DOCUME~1", {1, 12, 0}},
            {"C:\\Documents", {1, 12, 0}},
            {QString::fromUtf16(u"C:\\\u212Ailn"), {1, 20, 0}},
            {"C:\\kiln", {1, 20, 0}},
            {"C:\\one", {1, 40, 0}},
            {"C:\\two", {1, 40, 1}}, // the same lower half: the upper half tells them apart
        };
        FolderPathRules rules = written("windows");
        rules.identity = [&disk](const QString& p) -> std::optional<platform::FileIdentity> {
            const auto it = disk.find(p);
            return it == disk.end() ? std::nullopt : std::optional(it->second);
        };
        const auto check_both = [&] {
            const auto nested = check_nested_directories(first, rules);
            const auto overlap = check_overlapping_directories(first, second, rules);
            if (nested) {
                return QString("nested");
            }
            if (overlap) {
                return overlap->startsWith("The following folders appear in both sets:")
                           ? QString("shared")
                           : QString("overlap");
            }
            return QString();
        };
        QCOMPARE(check_both(), outcome);
        // Without the file system's word the texts alone decide.
        rules.identity = nullptr;
        QCOMPARE(check_both(), by_text ? outcome : QString());
    }

    void a_bind_mount_and_its_source_are_one_folder() {
        test::TempTree t;
        t.mkdir("real/inner");
        t.mkdir("mount");
        t.mkdir("other");
        const QString real = QFileInfo(t.path("real")).canonicalFilePath();
        const QString mount = QFileInfo(t.path("mount")).canonicalFilePath();
        if (::mount(qPrintable(real), qPrintable(mount), nullptr, MS_BIND, nullptr) != 0) {
            QSKIP(qPrintable("no bind mount here: " + QString::fromLocal8Bit(strerror(errno))));
        }
        struct Unmount {
            QString at;
            ~Unmount() { ::umount2(qPrintable(at), MNT_DETACH); }
        } unmount{mount};
        const Checked shared = check({DirectoryGroup{"this set", {real}},
                                      DirectoryGroup{"the Compare Against set", {mount}, false}});
        QVERIFY(!shared.passed);
        QCOMPARE(shared.seen.title, QString("Overlapping folders"));
        QCOMPARE(body_of(shared), lines({"The following folders appear in both sets:", "", real, "",
                                         "Please remove them from one of the sets."}));
        const Checked nested = check({DirectoryGroup{"this set", {real + "/inner", mount}}});
        QVERIFY(!nested.passed);
        QCOMPARE(nested.seen.title, QString("Nested folders"));
        QCOMPARE(body_of(nested),
                 lines({"Nested folders detected:", "", real + "/inner", "", "is inside:", "",
                        mount, "", "Please remove one of them from this set."}));
        const QString other = QFileInfo(t.path("other")).canonicalFilePath();
        QVERIFY(check({DirectoryGroup{"this set", {real + "/inner", other}}}).passed);
    }

    void a_single_set_of_separate_folders_passes_silently() {
        test::TempTree t;
        t.mkdir("one");
        t.mkdir("two");
        const Checked c = check({DirectoryGroup{"this set", {t.path("one"), t.path("two")}}});
        QVERIFY(c.passed);
        QCOMPARE(c.dialogs, 0);
        QVERIFY(check({}).passed);
    }

    void a_system_failure_warns_with_the_folder_and_reason_data() {
        QTest::addColumn<QString>("failing");
        QTest::newRow("status refused") << "status";
        QTest::newRow("resolution refused") << "resolve";
    }
    void a_system_failure_warns_with_the_folder_and_reason() {
        QFETCH(QString, failing);
        test::TempTree t;
        t.mkdir("locked");
        t.mkdir("open");
        test::FakeFileSystem fake;
        (failing == "status" ? fake.status_errors : fake.resolve_errors)
            .insert(t.path("locked"), failing == "status" ? EACCES : ELOOP);
        test::LogCapture log;
        const Checked c = check({DirectoryGroup{"this set", {t.path("open"), t.path("locked")}}});
        QVERIFY(!c.passed);
        QCOMPARE(c.dialogs, 1);
        QCOMPARE(c.seen.title, QString("Folder cannot be checked"));
        QVERIFY(c.seen.texts.contains("A selected folder could not be checked."));
        const QString reason = QString::fromStdString(
            std::error_code(failing == "status" ? EACCES : ELOOP, std::system_category())
                .message());
        QCOMPARE(body_of(c), t.path("locked") + "\n\n" + reason);
        QVERIFY(log.contains("Could not check " + t.path("locked")));
    }
};

QTEST_MAIN(TestDirectoryChecks)
#include "test_directory_checks.moc"
