/*
 * Checks the rules that treat paths as plain text, for Windows and for POSIX, together with the
 * decoding of native names into QString. Three forms of a path are told apart: the normal form
 * tidies separators and "." parts, the normalized form also folds "..", and the identity key under
 * Windows rules lowers the letter case as well. Most checks are tables: Qt Test runs a slot ending
 * in _data first, then the slot of the same name once per row, which fetches the columns by name.
 * The rule set is mostly passed in or called directly, so Windows rows also run on other systems.
 * The slots share no state, so their order does not matter.
 */
#include "platform/path_rules.h"
#include "utils/path_identity.h"

#include <QTest>

using namespace mervak;

class TestPathRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Different spellings of one folder must give one key, and different folders must not. The
    // first five rows therefore all end at the same key, c:\data.
    void windows_identity_keys_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("key");
        QTest::newRow("plain") << R"(C:\Data)"
                               << R"(c:\data)";
        QTest::newRow("forward slashes, trailing") << "c:/data/"
                                                   << R"(c:\data)";
        QTest::newRow("upper, doubled trailing") << R"(C:\DATA\\)"
                                                 << R"(c:\data)";
        QTest::newRow("trailing dot part") << R"(C:\Data\.)"
                                           << R"(c:\data)";
        QTest::newRow("dot-dot folds") << R"(C:\Data\Sub\..)"
                                       << R"(c:\data)";
        // A bare share gains a closing separator, so that it matches the share written with its
        // root in the next row. A drive does not: "C:" and its root keep separate keys.
        QTest::newRow("bare share") << R"(\\Server\Share)"
                                    << R"(\\server\share\)";
        QTest::newRow("share with root") << R"(\\server\share\)"
                                         << R"(\\server\share\)";
        QTest::newRow("share folder") << R"(\\server\share\Photos\)"
                                      << R"(\\server\share\photos)";
        QTest::newRow("drive alone") << "C:"
                                     << "c:";
        QTest::newRow("drive root") << R"(C:\)"
                                    << R"(c:\)";
        // Nothing lies above a root, so the ".." is dropped instead of being kept or eating the
        // drive.
        QTest::newRow("dot-dot at root dropped") << R"(C:\..\Data)"
                                                 << R"(c:\data)";
        // With no part before it to cancel, the ".." has to stay; dropping it would point at
        // another folder.
        QTest::newRow("relative dot-dot stays") << R"(..\Data)"
                                                << R"(..\data)";
        QTest::newRow("leading dot dropped") << R"(.\Data)"
                                             << "data";
        // An empty path and the current folder share the key ".", so a key is not empty here.
        QTest::newRow("empty") << ""
                               << ".";
        QTest::newRow("only root") << R"(\)"
                                   << R"(\)";
        // The second ".." must not cancel the first as if that were a folder name; the result
        // would be just "x".
        QTest::newRow("dot-dot after kept dot-dot") << R"(..\..\x)"
                                                    << R"(..\..\x)";
        QTest::newRow("device prefix kept") << R"(\\?\C:\Data)"
                                            << R"(\\?\c:\data)";
    }
    void windows_identity_keys() {
        QFETCH(QString, path);
        QFETCH(QString, key);
        QCOMPARE(path_identity_key(path, PathRules::windows()), key);
    }

    // "C:" means the current folder on that drive, which may be any folder, so it must not be
    // taken for the root.
    void windows_keys_tell_drive_from_its_root() {
        QVERIFY(path_identity_key("C:", PathRules::windows()) !=
                path_identity_key(R"(C:\)", PathRules::windows()));
    }

    void posix_keys_keep_letter_case() {
        // Two folders on Linux: folding case would merge them and skip one.
        QVERIFY(path_identity_key("/a/Photos") != path_identity_key("/a/photos"));
        // The empty part and the "." vanish, "x" and the ".." cancel each other, and the closing
        // separator goes.
        QCOMPARE(path_identity_key("/a//Photos/./x/../"), QString("/a/Photos"));
        QCOMPARE(path_identity_key(""), QString("."));
    }

    // Unlike the identity key, this form keeps the letter case and each "..", so it can still be
    // used as the path itself.
    void windows_normal_form_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("normal");
        QTest::newRow("slashes") << "C:/A//B/"
                                 << R"(C:\A\B)";
        QTest::newRow("dot parts") << R"(C:\A\.\B)"
                                   << R"(C:\A\B)";
        QTest::newRow("dot-dot kept") << R"(C:\A\..\B)"
                                      << R"(C:\A\..\B)";
        QTest::newRow("root kept") << "C:/"
                                   << R"(C:\)";
        QTest::newRow("drive relative") << "C:"
                                        << "C:";
        QTest::newRow("share") << R"(\\srv\sh\x\)"
                               << R"(\\srv\sh\x)";
        QTest::newRow("relative") << R"(a\\b\.)"
                                  << R"(a\b)";
        QTest::newRow("dot") << "."
                             << ".";
    }
    void windows_normal_form() {
        QFETCH(QString, path);
        QFETCH(QString, normal);
        QCOMPARE(PathRules::windows().normal_form(path), normal);
    }

    void posix_normal_form_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("normal");
        QTest::newRow("repeated") << "/a//b/"
                                  << "/a/b";
        QTest::newRow("backslash is a name character") << R"(/a\b)"
                                                       << R"(/a\b)";
        // If "/a" is a symbolic link, "/a/../b" can lead somewhere else than "/b"; text alone
        // cannot tell, so the ".." stays.
        QTest::newRow("dot-dot kept") << "/a/../b"
                                      << "/a/../b";
        // A path made of separators alone shrinks to the root, not to an empty string.
        QTest::newRow("root") << "///"
                              << "/";
        QTest::newRow("relative dot") << "./x/."
                                      << "x";
    }
    void posix_normal_form() {
        QFETCH(QString, path);
        QFETCH(QString, normal);
        QCOMPARE(PathRules::posix().normal_form(path), normal);
    }

    void join_name_and_parent() {
        const auto& w = PathRules::windows();
        // The root already ends in a separator, and no second one may be added.
        QCOMPARE(w.join(R"(C:\)", "x.txt"), QString(R"(C:\x.txt)"));
        QCOMPARE(w.join(R"(C:\A)", "x.txt"), QString(R"(C:\A\x.txt)"));
        QCOMPARE(w.name(R"(C:\A\x.txt)"), QString("x.txt"));
        QCOMPARE(w.name("C:/A/x.txt"), QString("x.txt"));
        // A root has no last part, so its name is empty.
        QCOMPARE(w.name(R"(C:\)"), QString());
        // The parent keeps the root's separator: "C:" without it would be the drive's current
        // folder.
        QCOMPARE(w.parent(R"(C:\x.txt)"), QString(R"(C:\)"));
        QCOMPARE(w.parent(R"(D:\B\x.txt)"), QString(R"(D:\B)"));
        QCOMPARE(w.parent(R"(\\srv\sh\x.txt)"), QString(R"(\\srv\sh\)"));
        // A bare name has "." as its parent, not an empty string.
        QCOMPARE(w.parent("x.txt"), QString("."));

        const auto& p = PathRules::posix();
        QCOMPARE(p.join("/", "x"), QString("/x"));
        QCOMPARE(p.join("/a", "x"), QString("/a/x"));
        // Joining to "." adds no "./" in front, so the result is already in normal form.
        QCOMPARE(p.join(".", "x"), QString("x"));
        QCOMPARE(p.name(R"(/a/b\c)"), QString(R"(b\c)"));
        QCOMPARE(p.parent("/x"), QString("/"));
        QCOMPARE(p.parent("/a/b"), QString("/a"));
    }

    // For output that keeps the spelling: "B" and ".." cancel, but "Photo.JPG" is not lowered as
    // it would be in a Windows key.
    void normalized_folds_dot_dot_but_keeps_case() {
        QCOMPARE(PathRules::windows().normalized("C:/A/./B/../Photo.JPG"),
                 QString(R"(C:\A\Photo.JPG)"));
        QCOMPARE(PathRules::posix().normalized("/a/B/../C"), QString("/a/C"));
    }

    void utf8_validation_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ascii") << QByteArray("plain.txt") << true;
        QTest::newRow("two byte") << QByteArray("caf\xc3\xa9") << true;
        QTest::newRow("astral") << QByteArray("\xf0\x9f\x98\x80") << true;
        QTest::newRow("lone continuation") << QByteArray("a\x80") << false;
        // 0xE9 announces a sequence of three bytes, but the text ends there.
        QTest::newRow("latin-1 byte") << QByteArray("caf\xe9") << false;
        QTest::newRow("truncated") << QByteArray("\xe2\x82") << false;
        // Two bytes for a character that fits in one, the slash 0x2F; UTF-8 allows only the
        // shortest form.
        QTest::newRow("overlong") << QByteArray("\xc0\xaf") << false;
        // These bytes would decode to U+D800, half of a UTF-16 pair, which UTF-8 excludes.
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80") << false;
    }
    void utf8_validation() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, valid);
        QCOMPARE(is_valid_utf8(std::string_view(bytes.constData(), bytes.size())), valid);
    }

    // Qt's own UTF-8 decoding drops a byte order mark at the start. In a file name it is an
    // ordinary character, and without it the name would point at another file or, if it stands
    // alone, become empty.
    void decoding_keeps_a_leading_byte_order_mark() {
        const QString bom(QChar(0xFEFF));
        QCOMPARE(from_native_name("\xEF\xBB\xBFreport.txt"), bom + "report.txt");
        QCOMPARE(from_native_name("\xEF\xBB\xBF"), bom);
        // There and back must change nothing, with the mark at the start of the path and as a
        // whole part of it.
        QCOMPARE(from_native_path(to_native_path(bom + "x/" + bom)), bom + "x/" + bom);
        QCOMPARE(decode_utf8("caf\xc3\xa9"), QString::fromUtf8("caf\xc3\xa9"));
    }

    // An entry name is one single part of a path: not empty, not "." or "..", and without a
    // separator of the rule set in question.
    void entry_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("posix");
        QTest::addColumn<bool>("windows");
        QTest::newRow("plain") << "a.txt" << true << true;
        QTest::newRow("byte-order mark alone") << QString(QChar(0xFEFF)) << true << true;
        QTest::newRow("empty") << "" << false << false;
        QTest::newRow("dot") << "." << false << false;
        QTest::newRow("dot dot") << ".." << false << false;
        // Only one or two dots have a special meaning; three are a name like any other.
        QTest::newRow("three dots") << "..." << true << true;
        QTest::newRow("slash") << "a/b" << false << false;
        // The row where the two rule sets differ: the backslash separates parts on Windows and is
        // a letter on POSIX.
        QTest::newRow("backslash") << "a\\b" << true << false;
    }
    void entry_names() {
        QFETCH(QString, name);
        QFETCH(bool, posix);
        QFETCH(bool, windows);
        QCOMPARE(is_entry_name(name, PathRules::posix()), posix);
        QCOMPARE(is_entry_name(name, PathRules::windows()), windows);
    }
};

QTEST_GUILESS_MAIN(TestPathRules)
#include "test_path_rules.moc"
