// The folders a run locks above each of its own: up to the root of the drive,
// share or volume, in every written form Windows gives a resolved folder (a
// mapped drive or a share, a subst drive, a volume without a letter), and the
// POSIX form. Plain text rules, so that both sets are checked on every system.

#include "platform/path_roots.h"

#include <QStringList>
#include <QTest>

#include <filesystem>

using namespace mervak::platform::path_roots;

// Needed at global scope, with the full name, before Style can be the type of a QTest column.
Q_DECLARE_METATYPE(mervak::platform::path_roots::Style)

namespace {

// Turns the result into a QStringList that QCOMPARE can print. The text is kept in a variable
// because folders_above is given a view into it, which must stay valid during the call.
QStringList above(const QString& p, Style style) {
    const std::u16string text = p.toStdU16String();
    QStringList out;
    for (const std::u16string& folder : folders_above(std::u16string_view(text), style)) {
        out << QString::fromStdU16String(folder);
    }
    return out;
}

} // namespace

class TestPathRoots : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // "root" is the length of the root in characters, including its closing separator if written,
    // and 0 for a path that is not absolute. "chain" runs from the nearest parent up to the root
    // and leaves out the path itself, so a root has an empty chain.
    void roots_and_chains_data() {
        QTest::addColumn<Style>("style");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("root");
        QTest::addColumn<QStringList>("chain");
        const Style w = Style::Windows;
        QTest::newRow("drive") << w << "C:\\Users\\a\\photos" << 3
                               << QStringList{"C:\\Users\\a", "C:\\Users", "C:\\"};
        QTest::newRow("drive root") << w << "C:\\" << 3 << QStringList{};
        // The separators come back as written, and the one at the end does not make the folder its
        // own parent.
        QTest::newRow("mapped or subst drive, forward separators")
            << w << "M:/team/photos/" << 3 << QStringList{"M:/team", "M:/"};
        // The root reaches past the share name: 2 + "server\" 7 + "share\" 6 = 15. The server
        // alone never appears in the chain.
        QTest::newRow("share") << w << "\\\\server\\share\\team\\photos" << 15
                               << QStringList{"\\\\server\\share\\team", "\\\\server\\share\\"};
        QTest::newRow("share root") << w << "\\\\server\\share" << 14 << QStringList{};
        QTest::newRow("share root with separator")
            << w << "\\\\server\\share\\" << 15 << QStringList{};
        QTest::newRow("share of forward separators")
            << w << "//server/share/a" << 15 << QStringList{"//server/share/"};
        // The prefix takes 8 characters, then 7 and 6 as for the plain share, which makes 21.
        QTest::newRow("long share")
            << w << "\\\\?\\UNC\\server\\share\\team\\photos" << 21
            << QStringList{"\\\\?\\UNC\\server\\share\\team", "\\\\?\\UNC\\server\\share\\"};
        QTest::newRow("long share, device in lower case")
            << w << "\\\\?\\unc\\srv\\s\\a" << 14 << QStringList{"\\\\?\\unc\\srv\\s\\"};
        QTest::newRow("long drive")
            << w << "\\\\?\\C:\\a\\b" << 7 << QStringList{"\\\\?\\C:\\a", "\\\\?\\C:\\"};
        const QString volume = "\\\\?\\Volume{0b0e1c2d-3e4f-5061-7283-94a5b6c7d8e9}\\";
        // The closing backslash belongs to the root, so the last entry of the chain is the whole
        // volume string.
        QTest::newRow("volume without a letter")
            << w << volume + "data\\photos" << int(volume.size())
            << QStringList{volume + "data", volume};
        QTest::newRow("device form") << w << "\\\\.\\D:\\x" << 7 << QStringList{"\\\\.\\D:\\"};
        // Names are kept to the letter. Trimming the dot or the space would name another folder,
        // and the wrong one would be locked.
        QTest::newRow("names ending in a dot or a space")
            << w << "C:\\a.\\b \\c.." << 3 << QStringList{"C:\\a.\\b ", "C:\\a.", "C:\\"};
        QTest::newRow("share whose names end in a dot or a space")
            << w << "\\\\srv.\\share \\x." << 14 << QStringList{"\\\\srv.\\share \\"};
        QTest::newRow("long share whose names end in a dot")
            << w << "\\\\?\\UNC\\srv\\s.\\a \\b." << 15
            << QStringList{"\\\\?\\UNC\\srv\\s.\\a ", "\\\\?\\UNC\\srv\\s.\\"};
        // A server without a share is no folder, so there is no root and nothing above it to lock.
        QTest::newRow("server alone") << w << "\\\\server\\" << 0 << QStringList{};
        QTest::newRow("server without share") << w << "\\\\server" << 0 << QStringList{};
        QTest::newRow("long form without its path") << w << "\\\\?\\" << 0 << QStringList{};
        QTest::newRow("long share without its share")
            << w << "\\\\?\\UNC\\server" << 0 << QStringList{};
        // This depends on the drive's current folder, so it is not absolute although it names a
        // drive.
        QTest::newRow("drive-relative") << w << "C:photos" << 0 << QStringList{};
        QTest::newRow("rooted without a drive") << w << "\\photos" << 0 << QStringList{};
        QTest::newRow("relative") << w << "photos\\a" << 0 << QStringList{};
        QTest::newRow("posix") << Style::Posix << "/home/a/photos" << 1
                               << QStringList{"/home/a", "/home", "/"};
        QTest::newRow("posix root") << Style::Posix << "/" << 1 << QStringList{};
        // Splitting at the backslash would add a folder "/srv/a" that the path does not contain.
        QTest::newRow("posix, backslash is a letter")
            << Style::Posix << "/srv/a\\b" << 1 << QStringList{"/srv", "/"};
        QTest::newRow("posix relative") << Style::Posix << "a/b" << 0 << QStringList{};
        QTest::newRow("posix takes no share")
            << Style::Posix << "\\\\server\\share\\x" << 0 << QStringList{};
    }
    void roots_and_chains() {
        QFETCH(Style, style);
        QFETCH(QString, path);
        QFETCH(int, root);
        QFETCH(QStringList, chain);
        const std::u16string text = path.toStdU16String();
        QCOMPARE(int(root_length(std::u16string_view(text), style)), root);
        // The two functions must agree: a path is absolute exactly when its root has a length.
        QCOMPARE(is_absolute(std::u16string_view(text), style), root > 0);
        QCOMPARE(above(path, style), chain);
    }

    // Uses the path's own character type, wchar_t on Windows and char elsewhere, where the table
    // above uses char16_t throughout.
    void the_native_rules_take_the_native_paths() {
        // The platform layer's own path type, as the folder locks hand it over.
        const std::filesystem::path p =
#ifdef _WIN32
            L"\\\\server\\share\\a";
#else
            "/srv";
#endif
        const auto chain = folders_above(
            std::basic_string_view<std::filesystem::path::value_type>(p.native()), NATIVE);
        // Each sample lies directly below its root, so the root is the only folder above it: the
        // share on Windows, "/" elsewhere.
        QCOMPARE(chain.size(), std::size_t(1));
    }
};

// A core application without a GUI is enough, since the tests only work on text.
QTEST_GUILESS_MAIN(TestPathRoots)
#include "test_path_roots.moc"
