#include "data_types/file_paths.h"

#include <QTest>

using namespace mervak;

namespace {

// A text holding a unit no valid UTF-8 decodes to (a lone surrogate) and a
// control unit, as a name on some disks holds them.
QString odd(const QString& around) {
    return around + QChar(0xD800) + QChar(0x0001) + around;
}

} // namespace

class TestFilePaths : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Whatever a path holds, it comes back as it went in, in its place.
    void every_path_comes_back_as_given_data() {
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("one folder") << QStringList{"/a/b/x.txt", "/a/b/y.txt", "/a/b/z"};
        QTest::newRow("folders interleaved")
            << QStringList{"/a/1", "/b/2", "/a/3", "/a/b/4", "/b/5", "/a/6"};
        QTest::newRow("at the root") << QStringList{"/x", "/", "//y"};
        QTest::newRow("no separator") << QStringList{"name", "", QString()};
        QTest::newRow("a trailing separator") << QStringList{"/a/b/", "/a/b//", "C:\\d\\"};
        QTest::newRow("backslashes and mixed")
            << QStringList{"C:\\A\\x.txt", "\\\\server\\share\\f", "/l/a\\b.txt", "a/b\\c/d"};
        QTest::newRow("names no UTF-8 spells")
            << QStringList{"/a/" + odd("n"), "/" + odd("d") + "/" + odd("m"), odd("alone")};
        QTest::newRow("a folder that is another's start")
            << QStringList{"/photos/a", "/photos2/a", "/photo/s/a"};
    }
    void every_path_comes_back_as_given() {
        QFETCH(QStringList, paths);
        const FilePaths list(paths);
        QCOMPARE(list.size(), paths.size());
        for (qsizetype i = 0; i < paths.size(); ++i) {
            QCOMPARE(list.at(i), paths.at(i));
            QCOMPARE(list.at(i).isNull(), paths.at(i).isNull());
        }
        QCOMPARE(list.to_list(), paths);

        // Joined, taken one by one, or kept whole: the same paths, equal lists.
        FilePaths half(paths.mid(0, paths.size() / 2));
        half.append(FilePaths(paths.mid(paths.size() / 2)));
        QCOMPARE(half.to_list(), paths);
        QVERIFY(half == list);
        FilePaths picked;
        FilePaths whole;
        for (qsizetype i = 0; i < list.size(); ++i) {
            picked.append_at(list, i);
            whole.append_whole(paths.at(i));
        }
        QCOMPARE(picked.to_list(), paths);
        QCOMPARE(whole.to_list(), paths);
        QVERIFY(picked == list);
        QVERIFY(whole == list);
    }

    void lists_that_differ_are_not_equal() {
        const FilePaths a{"/a/x", "/a/y"};
        QVERIFY(!(a == FilePaths{"/a/x"}));
        QVERIFY(!(a == FilePaths{"/a/x", "/a/z"}));
        QVERIFY(!(a == FilePaths{"/a/x", "/b/y"}));
        QVERIFY(!(FilePaths{"/a/b/c"} == FilePaths{"/a/bc"}));
        QVERIFY(!(FilePaths{QString()} == FilePaths{"x"}));
    }

    // A path kept whole is the caller's text itself, not a copy of it.
    void a_whole_path_shares_its_text() {
        const QString path = QString::fromUtf8("/s/a/member.jpg"); // a text of its own
        FilePaths list;
        list.append("/s/lone");
        list.append_whole(path);
        QVERIFY(list.at(1).isSharedWith(path));
        FilePaths copy;
        copy.append_at(list, 1);
        QVERIFY(copy.at(0).isSharedWith(path));
        QCOMPARE(list.constLast(), path);
    }

    // A list copied is a list of its own: what is added to one leaves the other.
    void a_copy_is_independent() {
        FilePaths a{"/a/x"};
        const FilePaths b = a;
        a.append("/a/y");
        a.append(b);
        QCOMPARE(b.to_list(), QStringList{"/a/x"});
        QCOMPARE(a.to_list(), (QStringList{"/a/x", "/a/y", "/a/x"}));
        a.append(a);
        QCOMPARE(a.to_list(), (QStringList{"/a/x", "/a/y", "/a/x", "/a/x", "/a/y", "/a/x"}));
        a.clear();
        QVERIFY(a.isEmpty());
        a.append("/c/z");
        QCOMPARE(a.to_list(), QStringList{"/c/z"});
        QCOMPARE(b.to_list(), QStringList{"/a/x"});
    }
};

QTEST_GUILESS_MAIN(TestFilePaths)
#include "test_file_paths.moc"
