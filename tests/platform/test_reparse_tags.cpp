// Which reparse points are links on Windows: the rules are plain numbers, so
// they are checked here on every system. Only name surrogates stand for another
// name; a cloud placeholder is the ordinary file or folder it shows.

#include "platform/reparse_tags.h"

#include <QTest>

using namespace mervak::platform;
using namespace mervak::platform::reparse;

// The declarations let both enums travel as QVariant values, which is how addColumn stores a row's
// cell and QFETCH takes it out again.
Q_DECLARE_METATYPE(mervak::platform::reparse::Kind)
Q_DECLARE_METATYPE(mervak::platform::EntryType)

namespace {
// No bit says "file" outright: a row counts as a file because the directory bit is missing from
// it, not because this one is set.
constexpr std::uint32_t kFile = 0x20; // FILE_ATTRIBUTE_ARCHIVE
constexpr std::uint32_t kFolder = ATTRIBUTE_DIRECTORY;
constexpr std::uint32_t kReparse = ATTRIBUTE_REPARSE_POINT;
} // namespace

// Both tables feed plain integers to functions that touch no disk. The first asks for kind, entry
// type and link answer from attributes and tag together; the second asks from the attributes alone
// whether the content is elsewhere.
class TestReparseTags : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void kinds_data() {
        QTest::addColumn<quint32>("attributes");
        QTest::addColumn<quint32>("tag");
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<EntryType>("type");
        QTest::newRow("plain file") << kFile << 0u << Kind::None << EntryType::Regular;
        QTest::newRow("plain folder") << kFolder << 0u << Kind::None << EntryType::Directory;
        QTest::newRow("file link")
            << (kFile | kReparse) << TAG_SYMLINK << Kind::Link << EntryType::Symlink;
        QTest::newRow("folder link")
            << (kFolder | kReparse) << TAG_SYMLINK << Kind::Link << EntryType::Symlink;
        // A junction keeps the type Directory although its kind is not None, so code that must not
        // walk through one cannot go by the entry type alone.
        QTest::newRow("junction") << (kFolder | kReparse) << TAG_MOUNT_POINT << Kind::Junction
                                  << EntryType::Directory;
        // The same tag without the directory bit is a Link, not a Junction: the kind depends on
        // both numbers.
        QTest::newRow("mount tag on a file")
            << (kFile | kReparse) << TAG_MOUNT_POINT << Kind::Link << EntryType::Symlink;
        // IO_REPARSE_TAG_LX_SYMLINK: another surrogate, never followed either.
        QTest::newRow("WSL link") << (kFile | kReparse) << 0xA000001Du << Kind::Link
                                  << EntryType::Symlink;
        // The surrogate bit of a tag is 0x20000000. 0xA000001D above has it; the 0x9000... and
        // 0x8000... tags from here on do not, so the reparse attribute alone must not turn them
        // into links.
        QTest::newRow("cloud folder")
            << (kFolder | kReparse) << TAG_CLOUD << Kind::None << EntryType::Directory;
        QTest::newRow("cloud file")
            << (kFile | kReparse) << TAG_CLOUD << Kind::None << EntryType::Regular;
        // The provider's number sits in the fourth hex digit from the right, 7 here and F (15)
        // below; it must not change the answer.
        QTest::newRow("cloud folder, provider 7")
            << (kFolder | kReparse) << 0x9000701Au << Kind::None << EntryType::Directory;
        QTest::newRow("cloud file, provider 15")
            << (kFile | kReparse) << 0x9000F01Au << Kind::None << EntryType::Regular;
        // IO_REPARSE_TAG_DEDUP, IO_REPARSE_TAG_WOF, IO_REPARSE_TAG_APPEXECLINK.
        QTest::newRow("deduplicated file")
            << (kFile | kReparse) << 0x80000013u << Kind::None << EntryType::Regular;
        QTest::newRow("compressed file")
            << (kFile | kReparse) << 0x80000017u << Kind::None << EntryType::Regular;
        QTest::newRow("app alias")
            << (kFile | kReparse) << 0x8000001Bu << Kind::None << EntryType::Regular;
        // A tag without the reparse attribute is what a listing leaves there: no meaning.
        QTest::newRow("tag without attribute")
            << kFolder << TAG_SYMLINK << Kind::None << EntryType::Directory;
    }
    void kinds() {
        QFETCH(quint32, attributes);
        QFETCH(quint32, tag);
        QFETCH(Kind, kind);
        QFETCH(EntryType, type);
        QCOMPARE(kind_of(attributes, tag), kind);
        QCOMPARE(entry_type_of(attributes, tag), type);
        // The yes-or-no answer is held against the row's kind, so the two functions cannot drift
        // apart when a tag is added.
        QCOMPARE(is_link_or_junction(attributes, tag), kind != Kind::None);
    }

    void content_elsewhere_data() {
        QTest::addColumn<quint32>("attributes");
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("plain") << kFile << false;
        QTest::newRow("pinned cloud file") << (kFile | kReparse) << false;
        // This differs from the row above in one bit, so the recall attribute decides and not the
        // reparse point.
        QTest::newRow("online-only cloud file")
            << (kFile | kReparse | ATTRIBUTE_RECALL_ON_DATA_ACCESS) << true;
        // No reparse attribute here: either of these two bits is enough without one.
        QTest::newRow("recalled on open") << (kFile | ATTRIBUTE_RECALL_ON_OPEN) << true;
        QTest::newRow("offline") << (kFile | ATTRIBUTE_OFFLINE) << true;
        // FILE_ATTRIBUTE_PINNED and UNPINNED say what a provider should do, not where the data is.
        QTest::newRow("pinned") << (kFile | 0x00080000u) << false;
        QTest::newRow("unpinned") << (kFile | 0x00100000u) << false;
    }
    void content_elsewhere() {
        QFETCH(quint32, attributes);
        QFETCH(bool, elsewhere);
        QCOMPARE(content_not_on_disk(attributes), elsewhere);
    }
};

QTEST_GUILESS_MAIN(TestReparseTags)
#include "test_reparse_tags.moc"
