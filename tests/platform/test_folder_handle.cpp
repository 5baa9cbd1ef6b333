// Held folders: every call reaches its entry from the folder held, renames
// never replace and never copy, copies are written whole under their own name.

#include "platform/folder_handle.h"
#include "platform/input_file.h"
#include "platform/path_rules.h"
#include "support/fixtures.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace mervak;
using namespace mervak::test;
namespace fs = mervak::platform;

namespace {

// Gives back the handle even when the open failed. The warning then names the cause, which a later
// failed check would not show.
fs::FolderHandle held(const QString& p) {
    std::error_code ec;
    fs::FolderHandle h = fs::fs().open_folder(to_native_path(p), ec);
    if (!h.is_open()) {
        qWarning("cannot open %s: %s", qUtf8Printable(p), ec.message().c_str());
    }
    return h;
}

// Looks at the entry itself and never at what a link points to, so inodes and modes compared in
// the tests belong to the name given.
struct stat lstat_of(const QString& p) {
    struct stat st {};
    ::lstat(p.toUtf8().constData(), &st);
    return st;
}

// The attribute that marks an unfinished copy. It lies in the "user." namespace, which Linux
// allows only on regular files and folders, and only where the file system supports it.
constexpr const char* kMark = "user.mervak.unfinished-copy";

// True for a mark of 1 to 64 bytes. No mark, a file system without attributes and a missing file
// all give false, so a test that relies on a mark being absent should know that marks work there.
bool has_mark(const QString& p) {
    char value[64];
    return ::lgetxattr(p.toUtf8().constData(), kMark, value, sizeof value) > 0;
}

// The mark of `from` set on `to` as a copy that keeps attributes would.
void copy_mark(const QString& from, const QString& to) {
    char value[64];
    const ssize_t n = ::lgetxattr(from.toUtf8().constData(), kMark, value, sizeof value);
    // This also guards the cast below: a negative n would turn into a huge size. A failed check
    // returns from this helper only, and the calling test runs on, though it is recorded as
    // failed.
    QVERIFY(n > 0);
    // The value is copied byte for byte with its length, as it need not be text. The flags of 0
    // create the attribute or replace one already there.
    QCOMPARE(::lsetxattr(to.toUtf8().constData(), kMark, value, static_cast<std::size_t>(n), 0), 0);
}

} // namespace

// The fs::set_..._for_testing hooks act on the whole process, not on one handle. A failed check
// leaves its test at once, so tests that replace a system call put the real one back before their
// first check; the switch for named copies is reset in cleanup(). A new test must do one or the
// other, or its hook leaks into the tests after it.
class TestFolderHandle : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void a_held_folder_knows_its_identity() {
        TempTree t;
        t.mkdir("d");
        const fs::FolderHandle d = held(t.path("d"));
        QVERIFY(d.is_open());
        // Device and inode together identify a folder. They are compared with a separate lstat,
        // widened to the 64 bits the handle uses.
        QCOMPARE(d.device(), static_cast<std::uint64_t>(lstat_of(t.path("d")).st_dev));
        QCOMPARE(d.inode(), static_cast<std::uint64_t>(lstat_of(t.path("d")).st_ino));
        std::error_code ec;
        // A failed open gives a handle that is not open and sets the error; it does not throw.
        QVERIFY(!fs::fs().open_folder(to_native_path(t.path("none")), ec).is_open());
        QVERIFY(fs::is_missing_path_error(ec));
        t.write("f", "x");
        QVERIFY(!fs::fs().open_folder(to_native_path(t.path("f")), ec).is_open());
    }

    // A status read in a held folder carries the birth time the file system
    // keeps (statx), and no upper half of the identity on Linux; the volume
    // of the temporary folder keeps identities and extended attributes.
    void statuses_carry_birth_times_and_the_volume_tells_its_kind() {
        TempTree t;
        t.write("d/f", "x");
        const fs::FolderHandle d = held(t.path("d"));
        QVERIFY(d.is_open());
        // The function and the struct are both called statx, so the keyword is needed to name the
        // type.
        struct ::statx sx {};
        QVERIFY(::statx(AT_FDCWD, t.path("d/f").toUtf8().constData(), AT_SYMLINK_NOFOLLOW,
                        STATX_BTIME, &sx) == 0);
        // The kernel sets this bit only if it filled in the birth time. Without the bit the field
        // means nothing, and 0 is expected instead.
        const bool kept = (sx.stx_mask & STATX_BTIME) != 0;
        // Nanoseconds since the epoch: 2 s and 5 ns give 2 * 1000000000 + 5 = 2000000005. The
        // seconds are widened first so that the product is computed in 64 bits.
        const std::int64_t birth =
            kept
                ? static_cast<std::int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec
                : 0;
        fs::Status st;
        std::error_code ec;
        QVERIFY(fs::fs().status_at(d, "f", st, ec));
        QCOMPARE(st.birth_ns, birth);
        QCOMPARE(st.inode_high, std::uint64_t{0});
        // The same file by its full path must give the same birth time as through the held folder.
        QVERIFY(fs::fs().status(to_native_path(t.path("d/f")), false, st, ec));
        QCOMPARE(st.birth_ns, birth);
        fs::VolumeKind kind;
        QVERIFY(fs::fs().volume_kind_at(d, kind, ec));
        QVERIFY(!kind.name.empty());
        QVERIFY(kind.stable_ids);
        QCOMPARE(kind.birth_times, kept);
        // Asks for an attribute nobody sets. ENODATA still means that attributes work; only
        // ENOTSUP means they do not. The || reads errno only after the call has failed, when it is
        // valid.
        const bool attributes =
            ::getxattr(t.path("d").toUtf8().constData(), "user.none", nullptr, 0) >= 0 ||
            errno != ENOTSUP;
        QCOMPARE(kind.marks, attributes);
        // Asked again, the same answer.
        fs::VolumeKind again;
        QVERIFY(fs::fs().volume_kind_at(d, again, ec));
        QCOMPARE(again.name, kind.name);
    }

    // Below a held folder nothing is followed: a link, or a file, anywhere on
    // the way refuses the open, and so does a name that would climb out.
    void opening_below_refuses_links_files_and_climbing_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("refusal");
        QTest::addColumn<bool>("step_by_step");
        // Every case runs twice, once with openat2, where the kernel checks the whole path in one
        // call, and once with openat2 reported missing, where the path is walked part by part.
        // Both ways have to refuse the same things.
        for (const bool step : {false, true}) {
            const QString way = step ? ", step by step" : ", openat2";
            QTest::newRow(qPrintable("a link" + way)) << "link"
                                                      << "link" << step;
            // The folder behind the link does exist, so an open that followed the link would
            // succeed and the test would notice.
            QTest::newRow(qPrintable("past a link" + way)) << "link/inner"
                                                           << "link" << step;
            QTest::newRow(qPrintable("a file" + way)) << "a/file"
                                                      << "file" << step;
            QTest::newRow(qPrintable("past a file" + way)) << "a/file/x"
                                                           << "file" << step;
            // Goes into a, back to the root, then one level above it to a folder that really
            // exists. Only the climbing can be the reason for the refusal.
            QTest::newRow(qPrintable("climbing out" + way)) << "a/../../outside"
                                                            << "other" << step;
            QTest::newRow(qPrintable("missing" + way)) << "a/none"
                                                       << "missing" << step;
        }
    }
    void opening_below_refuses_links_files_and_climbing() {
        QFETCH(QString, relative);
        QFETCH(QString, refusal);
        QFETCH(bool, step_by_step);
        TempTree t;
        t.mkdir("root/a");
        t.write("root/a/file", "f");
        t.mkdir("outside/inner");
        t.symlink(t.path("outside"), "root/link");
        // Must be set before the open below and reset right after it, ahead of the checks, as a
        // failed check would leave the switch on for later tests.
        fs::set_openat2_missing_for_testing(step_by_step);
        const fs::FolderHandle root = held(t.path("root"));
        std::error_code ec;
        const fs::FolderHandle h = fs::fs().open_folder_at(root, to_native_path(relative), ec);
        fs::set_openat2_missing_for_testing(false);
        QVERIFY(!h.is_open());
        if (refusal == u"link") {
            QVERIFY2(fs::is_link_error(ec), ec.message().c_str());
        } else if (refusal == u"file") {
            QVERIFY2(fs::is_not_a_folder_error(ec), ec.message().c_str());
        } else if (refusal == u"missing") {
            QCOMPARE(ec.value(), ENOENT);
        } else {
            // The error for climbing out is left open. It only has to be a real error and not be
            // taken for a link, which a caller might report differently.
            QVERIFY(!fs::is_link_error(ec) && ec.value() != 0);
        }
        // The refusals leave the root usable: a plain subfolder still opens from it. This open
        // runs with openat2 available in every row.
        const fs::FolderHandle deeper = fs::fs().open_folder_at(root, "a", ec);
        QVERIFY(deeper.is_open());
        // The path shown is put together from the root's path and the name opened.
        QCOMPARE(deeper.shown_path(), to_native_path(t.path("root/a")));
    }

    void rename_between_held_folders_never_replaces_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("free") << "free";
        QTest::newRow("file") << "file";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("folder") << "folder";
    }
    void rename_between_held_folders_never_replaces() {
        QFETCH(QString, kind);
        TempTree t;
        t.write("from/a.txt", "alpha");
        t.mkdir("to");
        if (kind == u"file") {
            t.write("to/a.txt", "beta");
        } else if (kind == u"dangling") {
            t.symlink(t.path("nowhere"), "to/a.txt");
        } else if (kind == u"folder") {
            // A plain rename of a file onto a folder fails with a different error, EISDIR. Here
            // the caller must get "exists", as for any other taken name.
            t.mkdir("to/a.txt");
        }
        // Taken before the move: the same inode afterwards proves that the file itself was moved,
        // not copied and deleted.
        const auto before = lstat_of(t.path("from/a.txt"));
        const fs::FolderHandle from = held(t.path("from"));
        const fs::FolderHandle to = held(t.path("to"));
        std::error_code ec;
        const bool moved = fs::fs().rename_at(from, "a.txt", to, "a.txt", ec);
        QCOMPARE(moved, kind == u"free");
        if (moved) {
            QVERIFY(!t.exists("from/a.txt"));
            QCOMPARE(lstat_of(t.path("to/a.txt")).st_ino, before.st_ino);
            return;
        }
        QVERIFY(fs::is_exists_error(ec));
        QCOMPARE(t.read("from/a.txt"), QByteArray("alpha"));
        if (kind == u"file") {
            QCOMPARE(t.read("to/a.txt"), QByteArray("beta"));
        } else if (kind == u"dangling") {
            // The link itself is looked at, since its target never existed.
            QVERIFY(QFileInfo(t.path("to/a.txt")).isSymLink());
        }
    }

    // Where the file system cannot refuse to replace (EINVAL, ENOSYS), the held
    // folders' rename goes by a hard link, which never replaces either.
    void rename_between_held_folders_by_link_data() {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("target");
        QTest::newRow("EINVAL, free") << EINVAL << "free";
        QTest::newRow("ENOSYS, free") << ENOSYS << "free";
        QTest::newRow("EINVAL, file there") << EINVAL << "file";
        QTest::newRow("EINVAL, dangling link there") << EINVAL << "dangling";
    }
    void rename_between_held_folders_by_link() {
        QFETCH(int, answer);
        QFETCH(QString, target);
        // A lambda passed as a plain function pointer cannot capture, so the error to inject and
        // the call count are static. They outlive a row and are therefore set anew in each one.
        static int injected = 0;
        injected = answer;
        static int calls = 0;
        calls = 0;
        // Behaves like a failing system call: -1 with the reason in errno. The real rename is
        // never reached.
        fs::set_no_replace_rename_for_testing([](int, const char*, int, const char*) {
            ++calls;
            errno = injected;
            return -1;
        });
        TempTree t;
        t.write("from/a.txt", "alpha");
        t.mkdir("to");
        if (target == u"file") {
            t.write("to/a.txt", "beta");
        } else if (target == u"dangling") {
            // The target would lie in the folder to, so a file made by following the link would
            // show up there; the check for to/nowhere below relies on this.
            t.symlink(t.path("to/nowhere"), "to/a.txt");
        }
        const bool taken = target != u"free";
        const auto before = lstat_of(t.path("from/a.txt"));
        const fs::FolderHandle from = held(t.path("from"));
        const fs::FolderHandle to = held(t.path("to"));
        std::error_code ec;
        const bool moved = fs::fs().rename_at(from, "a.txt", to, "a.txt", ec);
        fs::set_no_replace_rename_for_testing(nullptr);
        // The no-replace rename is tried once and then given up for the link; it is not repeated.
        QCOMPARE(calls, 1);
        QCOMPARE(moved, !taken);
        if (taken) {
            // The error is the one from the hard link, not the injected EINVAL, which would tell
            // the caller nothing about the taken name.
            QVERIFY(fs::is_exists_error(ec));
            QCOMPARE(t.read("from/a.txt"), QByteArray("alpha"));
            if (target == u"file") {
                QCOMPARE(t.read("to/a.txt"), QByteArray("beta"));
            } else {
                QVERIFY(QFileInfo(t.path("to/a.txt")).isSymLink());
                QVERIFY(!t.exists("to/nowhere"));
            }
        } else {
            QVERIFY(!t.exists("from/a.txt"));
            // A hard link gives the same inode a second name. The count of 1 shows that the old
            // name was then removed, so the result looks just like a rename.
            QCOMPARE(lstat_of(t.path("to/a.txt")).st_ino, before.st_ino);
            QCOMPARE(lstat_of(t.path("to/a.txt")).st_nlink, nlink_t(1));
        }
    }

    // Where there is neither a no-replace rename nor a hard link (FUSE mounts of
    // FAT and exFAT), the name is taken by a placeholder first, and only that
    // placeholder is replaced: a file or a folder lands, a taken name stays
    // whoever's it is, and a rename that fails leaves no placeholder behind.
    void rename_over_a_placeholder_data() {
        QTest::addColumn<QString>("what");
        QTest::addColumn<QString>("target");
        QTest::newRow("file, free") << "file"
                                    << "free";
        QTest::newRow("folder, free") << "folder"
                                      << "free";
        QTest::newRow("file, taken by a file") << "file"
                                               << "file";
        QTest::newRow("file, taken by a dangling link") << "file"
                                                        << "dangling";
        // A plain rename puts a folder over an empty folder without any error. This row fails if
        // the rename is tried before the name has been claimed.
        QTest::newRow("folder, taken by an empty folder") << "folder"
                                                          << "folder";
        QTest::newRow("source gone") << "missing"
                                     << "free";
    }
    void rename_over_a_placeholder() {
        QFETCH(QString, what);
        QFETCH(QString, target);
        // With this and the hard link below both failing, the placeholder is the only way left.
        fs::set_no_replace_rename_for_testing([](int, const char*, int, const char*) {
            errno = EINVAL;
            return -1;
        });
        static int links = 0;
        links = 0;
        // EPERM is what Linux gives for a hard link on a file system that has none.
        fs::set_hard_link_for_testing([](int, const char*, int, const char*) {
            ++links;
            errno = EPERM;
            return -1;
        });
        TempTree t;
        t.mkdir("to");
        if (what == u"file") {
            t.write("from/a", "alpha");
        } else if (what == u"folder") {
            // The folder is not empty, so it has to move as a whole. A folder can only be renamed
            // over an empty folder and a file only over a file, so the placeholder must be of the
            // same kind as its source.
            t.write("from/a/inside", "alpha");
        } else {
            t.mkdir("from");
        }
        if (target == u"file") {
            t.write("to/a", "beta");
        } else if (target == u"dangling") {
            t.symlink(t.path("nowhere"), "to/a");
        } else if (target == u"folder") {
            t.mkdir("to/a");
        }
        // A missing source has no inode; the 0 is never compared, because that row returns
        // earlier.
        const ino_t before = what == u"missing" ? 0 : lstat_of(t.path("from/a")).st_ino;
        const fs::FolderHandle from = held(t.path("from"));
        const fs::FolderHandle to = held(t.path("to"));
        std::error_code ec;
        const bool moved = fs::fs().rename_at(from, "a", to, "a", ec);
        fs::set_no_replace_rename_for_testing(nullptr);
        fs::set_hard_link_for_testing(nullptr);
        // The link is tried once in every row, for a folder and for a missing source too, before
        // the placeholder comes in.
        QCOMPARE(links, 1);
        if (what == u"missing") {
            QVERIFY(!moved);
            QCOMPARE(ec.value(), ENOENT);
            // files_below lists no folders, so the check after it also asks for folders and for
            // hidden and system entries. An empty folder left as a placeholder would otherwise go
            // unnoticed.
            QVERIFY(files_below(t.path("to")).isEmpty());
            QVERIFY(QDir(t.path("to"))
                        .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                 QDir::System));
            return;
        }
        if (target == u"free") {
            QVERIFY2(moved, ec.message().c_str());
            QVERIFY(!QFileInfo::exists(t.path("from/a")));
            QCOMPARE(lstat_of(t.path("to/a")).st_ino, before);
            // The whole listing is compared, so no helper entry may remain beside the moved one.
            QCOMPARE(QStringList(QDir(t.path("to"))
                                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot |
                                                QDir::Hidden | QDir::System)),
                     QStringList{"a"});
            return;
        }
        QVERIFY(!moved);
        // A taken name must be reported as such and not as the EPERM of the failed link.
        QVERIFY2(fs::is_exists_error(ec), ec.message().c_str());
        // The refused source is still in its place and is still the same entry.
        QCOMPARE(lstat_of(t.path("from/a")).st_ino, before);
        if (target == u"file") {
            QCOMPARE(t.read("to/a"), QByteArray("beta"));
        } else if (target == u"dangling") {
            QVERIFY(QFileInfo(t.path("to/a")).isSymLink());
        } else {
            QVERIFY(QFileInfo(t.path("to/a")).isDir());
        }
    }

    // A placeholder is told to the caller before it exists, and only a rename
    // that needs one tells: the caller records it first, and one it refuses is
    // never made. Right before the rename over it, the name shows it, empty.
    void a_placeholder_is_told_before_it_is_made_data() {
        QTest::addColumn<bool>("needs_one");
        QTest::addColumn<bool>("allowed");
        QTest::newRow("made and replaced") << true << true;
        QTest::newRow("refused: nothing is made") << true << false;
        QTest::newRow("a rename that needs none tells nothing") << false << true;
    }
    void a_placeholder_is_told_before_it_is_made() {
        QFETCH(bool, needs_one);
        QFETCH(bool, allowed);
        // In the row that needs none, the real calls stay in place and the rename succeeds without
        // a placeholder.
        if (needs_one) {
            fs::set_no_replace_rename_for_testing([](int, const char*, int, const char*) {
                errno = EINVAL;
                return -1;
            });
            fs::set_hard_link_for_testing([](int, const char*, int, const char*) {
                errno = EPERM;
                return -1;
            });
        }
        // Static because the hook called after the placeholder is made cannot capture. Both are
        // set anew for each row, as every row has its own TempTree and so another path.
        static QString target;
        static QStringList seen; // what the name showed at each step
        TempTree t;
        t.write("from/a", "alpha");
        t.mkdir("to");
        target = t.path("to/a");
        seen.clear();
        // Tells what stands at the target at the moment it is called: "free" when nothing is
        // there, otherwise its size. It captures nothing, since target is static.
        auto shown = [] {
            const QFileInfo at(target);
            return at.exists() ? QStringLiteral("%1 bytes").arg(at.size()) : QStringLiteral("free");
        };
        // Called between making the placeholder and the rename over it, the only moment when the
        // empty placeholder can be seen.
        fs::set_placeholder_made_for_testing([] {
            const QFileInfo at(target);
            seen << (at.exists() ? QStringLiteral("made, %1 bytes").arg(at.size())
                                 : QStringLiteral("made, free"));
        });
        const fs::FolderHandle from = held(t.path("from"));
        const fs::FolderHandle to = held(t.path("to"));
        std::error_code ec;
        bool moved = false;
        {
            // Notices are in force while they live, and the innermost one is asked. This outer one
            // must stay silent: "outer told" would spoil the comparison of seen in every row.
            const fs::PlaceholderNotice outer([] {
                seen << QStringLiteral("outer told");
                return true;
            });
            // Looks at the target while being told, which shows whether the placeholder exists
            // yet. The answer decides whether it may be made at all.
            const fs::PlaceholderNotice notice([&] {
                seen << QStringLiteral("told, ") + shown();
                return allowed;
            });
            // Runs inside the block, while both notices are alive.
            moved = fs::fs().rename_at(from, "a", to, "a", ec);
        }
        fs::set_placeholder_made_for_testing(nullptr);
        fs::set_no_replace_rename_for_testing(nullptr);
        fs::set_hard_link_for_testing(nullptr);
        if (!needs_one) {
            QVERIFY(moved);
            // Neither notice was called, so a caller that records placeholders has nothing to
            // record for an ordinary rename.
            QVERIFY(seen.isEmpty());
            return;
        }
        if (!allowed) {
            QVERIFY(!moved);
            // A refusal has an error of its own, so the caller can tell its own "no" from a
            // failure of the drive.
            QCOMPARE(ec, fs::placeholder_refused_error());
            // One entry only: told while the name was free, and never "made".
            QCOMPARE(seen, QStringList{"told, free"});
            QCOMPARE(t.read("from/a"), QByteArray("alpha"));
            QVERIFY(!t.exists("to/a"));
            return;
        }
        QVERIFY2(moved, ec.message().c_str());
        // The full order: told while the name is free, then made with 0 bytes, then replaced. The
        // last step shows in the 5 bytes of "alpha" at the target.
        QCOMPARE(seen, (QStringList{"told, free", "made, 0 bytes"}));
        QCOMPARE(t.read("to/a"), QByteArray("alpha"));
        QVERIFY(!t.exists("from/a"));
    }

    // Where not even a placeholder can be made (here: a folder the system keeps
    // from any change, as chattr +i does), the reason says so plainly.
    void a_drive_that_can_do_none_of_it_says_so() {
        TempTree t;
        t.write("from/a", "alpha");
        t.mkdir("to");
        // Setting the flag needs privileges and a file system that supports it. Any result other
        // than 0, also when chattr cannot be started, skips the test.
        if (QProcess::execute("chattr", {"+i", t.path("to")}) != 0) {
            QSKIP("no immutable folders here (chattr +i)");
        }
        // The two hooks close the first two ways; the immutable folder closes the third, as no
        // placeholder can be made in it.
        fs::set_no_replace_rename_for_testing([](int, const char*, int, const char*) {
            errno = EINVAL;
            return -1;
        });
        fs::set_hard_link_for_testing([](int, const char*, int, const char*) {
            errno = EPERM;
            return -1;
        });
        const fs::FolderHandle from = held(t.path("from"));
        const fs::FolderHandle to = held(t.path("to"));
        std::error_code ec;
        const bool moved = fs::fs().rename_at(from, "a", to, "a", ec);
        fs::set_no_replace_rename_for_testing(nullptr);
        fs::set_hard_link_for_testing(nullptr);
        // The flag must go before the checks: a failed one would leave the test with the folder
        // still immutable, and the temporary tree could not be removed.
        QProcess::execute("chattr", {"-i", t.path("to")});
        QVERIFY(!moved);
        // The caller gets the one error that sums up all three failures, instead of the EPERM of
        // whichever came last.
        QCOMPARE(ec, fs::no_safe_rename_error());
        QCOMPARE(QString::fromStdString(ec.message()),
                 QString::fromLatin1(fs::NO_SAFE_RENAME_TEXT));
        QCOMPARE(t.read("from/a"), QByteArray("alpha"));
        QVERIFY(!t.exists("to/a"));
    }

    void rename_across_devices_fails_without_copying() {
        TempTree t;
        // /dev/shm is usually a memory file system of its own. The device numbers are compared to
        // be sure, since on a single device the rename would simply succeed.
        QTemporaryDir other(QStringLiteral("/dev/shm/mervak-test-XXXXXX"));
        if (!other.isValid() || lstat_of(other.path()).st_dev == lstat_of(t.root()).st_dev) {
            QSKIP("no second device here");
        }
        t.write("from/a.txt", "alpha");
        const fs::FolderHandle from = held(t.path("from"));
        const fs::FolderHandle to = held(other.path());
        std::error_code ec;
        QVERIFY(!fs::fs().rename_at(from, "a.txt", to, "a.txt", ec));
        // EXDEV reaches the caller unchanged, so that copying stays the caller's decision.
        QCOMPARE(ec.value(), EXDEV);
        QCOMPARE(t.read("from/a.txt"), QByteArray("alpha"));
        QVERIFY(!QFileInfo::exists(other.path() + "/a.txt"));
    }

    // A listing of a held folder starts from its front every time, and a folder
    // removed while held lists nothing and says so by its link count.
    void listing_and_the_status_of_a_held_folder() {
        TempTree t;
        t.write("d/a", "1");
        t.mkdir("d/sub");
        t.symlink(t.path("d/a"), "d/link");
        const fs::FolderHandle d = held(t.path("d"));
        // The second round fails if the listing goes on where the first stopped: a position kept
        // with the held folder would leave it empty.
        for (int round = 0; round < 2; ++round) {
            QStringList names;
            for (const auto& e : fs::fs().list_folder(d)) {
                // The type is written as its number: 0 for a file, 1 for a folder, 2 for a link.
                // The link counts as a link although it points to a file.
                names << from_native_name(e.name) + u':' + QString::number(int(e.type));
                QCOMPARE(e.full_path, to_native_path(t.path("d/" + from_native_name(e.name))));
            }
            // A folder gives its entries in no fixed order.
            names.sort();
            QCOMPARE(names, (QStringList{"a:0", "link:2", "sub:1"}));
        }
        fs::Status st;
        std::error_code ec;
        QVERIFY(fs::fs().folder_status(d, st, ec));
        QVERIFY(st.links > 0);
        // The open handle keeps the folder alive in the system although its name is gone. That is
        // why the status below can still be read.
        QVERIFY(QDir(t.path("d")).removeRecursively());
        QVERIFY(fs::fs().folder_status(d, st, ec));
        // The link count is the sign to go by: the status call itself still succeeds for a removed
        // folder.
        QCOMPARE(st.links, std::uint64_t{0});
        QVERIFY(fs::fs().list_folder(d).empty());
        // Nothing can be made in a removed folder, so work on a stale handle fails and does not
        // bring the path back.
        QVERIFY(!fs::fs().make_folder_at(d, "new", ec));
        QVERIFY(!t.exists("d"));
    }

    void removal_takes_only_what_it_names() {
        TempTree t;
        t.write("d/file", "f");
        t.write("d/full/keep", "k");
        t.mkdir("d/empty");
        t.mkdir("outside/empty");
        // The link leads to an empty folder, one that could be removed, so following it would do
        // visible harm.
        t.symlink(t.path("outside/empty"), "d/link");
        const fs::FolderHandle d = held(t.path("d"));
        std::error_code ec;
        QVERIFY(!fs::fs().remove_file_at(d, "empty", ec));  // never a folder
        QVERIFY(!fs::fs().remove_folder_at(d, "full", ec)); // never a full one
        QVERIFY(!fs::fs().remove_folder_at(d, "link", ec)); // never through a link
        QVERIFY(!fs::fs().remove_folder_at(d, "file", ec));
        QVERIFY(t.exists("outside/empty"));
        QVERIFY(fs::fs().remove_folder_at(d, "empty", ec));
        // The call for files takes links as well, whatever they point to; the one for folders
        // refuses them.
        QVERIFY(fs::fs().remove_file_at(d, "link", ec)); // the link itself
        QVERIFY(t.exists("outside/empty"));
        QVERIFY(fs::fs().remove_file_at(d, "file", ec));
        // The refused removal of the full folder must not have emptied it first.
        QCOMPARE(t.read("d/full/keep"), QByteArray("k"));
    }

    void a_new_file_is_made_exclusively() {
        TempTree t;
        t.mkdir("d");
        t.symlink(t.path("elsewhere"), "d/dangling");
        const fs::FolderHandle d = held(t.path("d"));
        std::error_code ec;
        QCOMPARE(fs::fs().write_new_file_at(d, "n.txt", "new", 3, ec), fs::CreateResult::Created);
        QCOMPARE(t.read("d/n.txt"), QByteArray("new"));
        // A taken name is a result of its own and not a general failure, so the caller can try
        // another name. The old content stays untouched.
        QCOMPARE(fs::fs().write_new_file_at(d, "n.txt", "again", 5, ec), fs::CreateResult::Exists);
        // A dangling link takes the name too. Writing through it would create the file elsewhere,
        // which the next check rules out.
        QCOMPARE(fs::fs().write_new_file_at(d, "dangling", "x", 1, ec), fs::CreateResult::Exists);
        QVERIFY(!t.exists("elsewhere"));
        QCOMPARE(t.read("d/n.txt"), QByteArray("new"));
    }

    // Qt Test runs this after every test and every row, also after a failed one. Tests can
    // therefore switch to named copies without switching back.
    void cleanup() { fs::set_named_copies_for_testing(false); }

    // Unnamed where the file system allows (nothing to see until it lands), else
    // under its temporary name; either way it lands with the source's bytes,
    // times and bits, and no temporary or mark stays.
    void a_copy_keeps_bytes_times_and_permission_bits_data() {
        QTest::addColumn<bool>("named");
        QTest::addColumn<uint>("mode");
        QTest::newRow("unnamed until it lands") << false << 0640u;
        QTest::newRow("under its temporary name") << true << 0640u;
        // The copy must be written in full and still end up without write permission, so the
        // source's bits cannot simply be set before the bytes are in.
        QTest::newRow("read-only, unnamed") << false << 0444u;
        QTest::newRow("read-only, under its temporary name") << true << 0444u;
    }
    void a_copy_keeps_bytes_times_and_permission_bits() {
        QFETCH(bool, named);
        QFETCH(uint, mode);
        fs::set_named_copies_for_testing(named);
        TempTree t;
        // Three whole blocks of 1 MiB and a last one of 7 bytes, so a copy that loses or pads a
        // short end shows.
        const QString a = t.write("s/a.bin", QByteArray(3 * 1024 * 1024 + 7, 'q'));
        ::chmod(a.toUtf8().constData(), static_cast<mode_t>(mode));
        // The first entry is the access time, the second the modification time. Both are set after
        // the content is written, which would change them, and their odd nanoseconds reveal any
        // rounding.
        const struct timespec times[2] = {{1111, 222}, {3333, 444555666}};
        ::utimensat(AT_FDCWD, a.toUtf8().constData(), times, 0);
        t.mkdir("o");
        const fs::FolderHandle s = held(t.path("s"));
        const fs::FolderHandle o = held(t.path("o"));
        std::error_code ec;
        fs::WrittenCopy copy = fs::fs().copy_file_at(s, "a.bin", o, ".a.bin.mervak-partial", ec);
        QVERIFY2(copy.is_open(), ec.message().c_str());
        // Before landing, an unnamed copy has no entry in the folder at all, while a named one
        // shows exactly its temporary name.
        QCOMPARE(files_below(t.path("o")),
                 named ? QStringList{".a.bin.mervak-partial"} : QStringList{});
        if (named) {
            QVERIFY(has_mark(t.path("o/.a.bin.mervak-partial")));
        }
        QVERIFY2(fs::fs().land_copy_at(copy, "a.bin", ec), ec.message().c_str());
        // Landing ends the copy object: it holds nothing any more, so dropping it cannot remove
        // the landed file.
        QVERIFY(!copy.is_open());
        QCOMPARE(files_below(t.path("o")), QStringList{"a.bin"});
        // Read before the content is compared at the end, because reading the file may change its
        // access time.
        const auto st = lstat_of(t.path("o/a.bin"));
        QCOMPARE(st.st_size, off_t(3 * 1024 * 1024 + 7));
        QCOMPARE(st.st_mode & 0777, static_cast<mode_t>(mode));
        QCOMPARE(st.st_mtim.tv_sec, time_t(3333));
        QCOMPARE(st.st_mtim.tv_nsec, 444555666L);
        QCOMPARE(st.st_atim.tv_sec, time_t(1111));
        QCOMPARE(st.st_atim.tv_nsec, 222L);
        // One name only: a landing by hard link has to remove the temporary name as well.
        QCOMPARE(st.st_nlink, nlink_t(1));
        // A mark left on the finished file would make it look like an unfinished copy that may be
        // removed.
        QVERIFY(!has_mark(t.path("o/a.bin")));
        QCOMPARE(t.read("o/a.bin"), t.read("s/a.bin"));
    }

    // A copy never lands through a link or over anything (and may land under
    // another name then), and one that stops, fails or is dropped leaves nothing.
    void a_copy_that_cannot_be_finished_leaves_nothing_data() {
        // Uses the same rows as the test before. Only named matters here; the mode is not fetched.
        a_copy_keeps_bytes_times_and_permission_bits_data();
    }
    void a_copy_that_cannot_be_finished_leaves_nothing() {
        QFETCH(bool, named);
        fs::set_named_copies_for_testing(named);
        TempTree t;
        t.write("s/a.bin", QByteArray(3 * 1024 * 1024, 'z'));
        t.write("o/taken", "mine");
        t.symlink(t.path("elsewhere"), "o/dangling");
        const QString fifo = t.path("s/pipe");
        QVERIFY(make_fifo(fifo));
        const fs::FolderHandle s = held(t.path("s"));
        const fs::FolderHandle o = held(t.path("o"));
        std::error_code ec;
        {
            fs::WrittenCopy copy = fs::fs().copy_file_at(s, "a.bin", o, ".t.mervak-partial", ec);
            QVERIFY(copy.is_open());
            // A refused landing keeps the copy open and complete. The next two attempts use it
            // again without copying anew.
            QVERIFY(!fs::fs().land_copy_at(copy, "taken", ec));
            QVERIFY(fs::is_exists_error(ec));
            QVERIFY(!fs::fs().land_copy_at(copy, "dangling", ec));
            QVERIFY(fs::is_exists_error(ec));
            QVERIFY(!t.exists("elsewhere"));
            QCOMPARE(t.read("o/taken"), QByteArray("mine"));
            // After two refusals the copy lands under a free name; the caller can count names
            // upwards in this way.
            QVERIFY(fs::fs().land_copy_at(copy, "free", ec)); // the same copy, another name
        }
        QCOMPARE(t.read("o/free"), t.read("s/a.bin"));
        // Removed again so that the listing at the end holds only what stood there from the start.
        QVERIFY(QFile::remove(t.path("o/free")));
        { // dropped before it lands
            // The scope ends without landing or discarding; the destructor alone has to remove the
            // temporary.
            fs::WrittenCopy copy = fs::fs().copy_file_at(s, "a.bin", o, ".d.mervak-partial", ec);
            QVERIFY(copy.is_open());
        }
        if (named) {
            // Only a named copy takes its temporary name, so only then can an entry already there
            // refuse it. A file standing there is neither overwritten nor removed in the cleaning
            // up.
            QVERIFY(!fs::fs().copy_file_at(s, "a.bin", o, "taken", ec).is_open());
            QVERIFY(fs::is_exists_error(ec));
            QCOMPARE(t.read("o/taken"), QByteArray("mine"));
            QVERIFY(!fs::fs().copy_file_at(s, "a.bin", o, "dangling", ec).is_open());
            QVERIFY(!t.exists("elsewhere"));
        }
        // The stop comes at the second question, when the copy has already begun, so there is
        // something to clean up.
        int asked = 0;
        QVERIFY(!fs::fs()
                     .copy_file_at(s, "a.bin", o, "stopped", ec, [&] { return ++asked == 2; })
                     .is_open());
        QVERIFY(ec == std::errc::operation_canceled);
        QVERIFY(!t.exists("o/stopped"));
        // The pipe has no writer, and a plain open for reading would wait for one forever.
        QVERIFY(!fs::fs().copy_file_at(s, "pipe", o, "piped", ec).is_open()); // never waits
        QVERIFY(!t.exists("o/piped"));
        // Reading this file fails once it is open, its copy already begun.
        const fs::FolderHandle proc = held(QStringLiteral("/proc/self"));
        // Reading starts at address 0 of this process, where nothing is mapped, and fails with
        // EIO. Opening works, so this is a failure in the middle of a copy.
        QVERIFY(!fs::fs().copy_file_at(proc, "mem", o, ".mem.mervak-partial", ec).is_open());
        QCOMPARE(ec.value(), EIO);
        // A missing source or a folder begins none.
        t.mkdir("s/dir");
        QVERIFY(!fs::fs().copy_file_at(s, "none", o, ".x.mervak-partial", ec).is_open());
        QVERIFY(fs::is_missing_path_error(ec));
        QVERIFY(!fs::fs().copy_file_at(s, "dir", o, ".y.mervak-partial", ec).is_open());
        // The sum of all the cases above: only the two entries made at the start are left, with no
        // temporary from a stopped, failed or dropped copy.
        QCOMPARE(files_below(t.path("o")), (QStringList{"dangling", "taken"}));
    }

    // Until it lands, a copy written under its temporary name has that name
    // alone, readable by its owner only; the stop is asked before every block.
    void a_named_copy_is_written_under_its_temporary_name() {
        fs::set_named_copies_for_testing(true);
        TempTree t;
        const QString a = t.write("s/a.bin", QByteArray(3 * 1024 * 1024, 'q'));
        ::chmod(a.toUtf8().constData(), 0444);
        t.mkdir("o");
        const QString temp = t.path("o/.a.bin.mervak-partial");
        const fs::FolderHandle s = held(t.path("s"));
        const fs::FolderHandle o = held(t.path("o"));
        int asked = 0;
        // Gathers what every question sees and is checked after the copy. Once false it stays
        // false, because each new result is joined to it with &&.
        bool seen_only_the_temporary = true;
        std::error_code ec;
        fs::WrittenCopy copy =
            fs::fs().copy_file_at(s, "a.bin", o, ".a.bin.mervak-partial", ec, [&] {
                // The first question is not looked at. At the second and third, the temporary must
                // exist with mode 0600 and the final name must still be free, although the source
                // has mode 0444.
                if (++asked > 1) {
                    seen_only_the_temporary = seen_only_the_temporary && QFileInfo::exists(temp) &&
                                              !t.exists("o/a.bin") &&
                                              (lstat_of(temp).st_mode & 0777) == 0600;
                }
                return false;
            });
        QVERIFY2(copy.is_open(), ec.message().c_str());
        // 3 MiB in three blocks makes 1 MiB each. A caller can thus stop a copy at most one block
        // after asking for it.
        QCOMPARE(asked, 3); // before each of the three blocks was written
        QVERIFY(seen_only_the_temporary);
        QVERIFY(fs::fs().land_copy_at(copy, "a.bin", ec));
        QCOMPARE(files_below(t.path("o")), QStringList{"a.bin"});
        // The source's bits are in place once the copy has landed, in place of the 0600 used while
        // writing.
        QCOMPARE(lstat_of(t.path("o/a.bin")).st_mode & 0777, mode_t(0444));
    }

    void a_copy_keeps_the_holes_of_a_sparse_file() {
        TempTree t;
        // 64 MiB that hold little data: "head" at the front, 100000 bytes at 32 MiB, and holes
        // after both.
        constexpr qint64 size = 64 * 1024 * 1024;
        const QString a = t.write_sparse("s/a.bin", size, "head");
        {
            QFile f(a);
            // ReadWrite keeps the content; opening for writing only would cut the file to nothing
            // and lose the holes.
            QVERIFY(f.open(QIODevice::ReadWrite));
            f.seek(size / 2);
            f.write(QByteArray(100000, 'm'));
        }
        const auto source = lstat_of(a);
        // st_blocks counts units of 512 bytes. With holes and 4 KiB blocks the data takes about 26
        // blocks, or 208 units, far below half the size; more than half means the holes were
        // filled.
        if (source.st_blocks * 512 >= size / 2) {
            QSKIP("the temporary folder's file system keeps no holes");
        }
        t.mkdir("o");
        const fs::FolderHandle s = held(t.path("s"));
        const fs::FolderHandle o = held(t.path("o"));
        std::error_code ec;
        fs::WrittenCopy copy = fs::fs().copy_file_at(s, "a.bin", o, ".a.bin.mervak-partial", ec);
        QVERIFY2(copy.is_open(), ec.message().c_str());
        QVERIFY(fs::fs().land_copy_at(copy, "a.bin", ec));
        const auto written = lstat_of(t.path("o/a.bin"));
        // Copying only the data would end at 33554432 + 100000 = 33654432 bytes. The full 67108864
        // are reached only if the size is set as well.
        QCOMPARE(written.st_size, size); // the hole at the end counts too
        // 16 units, or 8 KiB, are allowed on top, since the two files need not be laid out alike.
        // A copy that filled the holes would need about 131072 units.
        QVERIFY2(
            written.st_blocks <= source.st_blocks + 16,
            qPrintable(QString("%1 blocks for %2").arg(written.st_blocks).arg(source.st_blocks)));
        // Holes read as zeroes, so the whole content can be compared and data at a wrong offset
        // shows.
        QVERIFY(t.read("o/a.bin") == t.read("s/a.bin"));
    }

    // Another program puts its own file (or a link, or nothing) where the copy's
    // temporary was: that is never what lands, and it stays as it was put.
    void a_replaced_temporary_never_lands_data() {
        QTest::addColumn<QString>("put");
        QTest::newRow("a file renamed over it") << "file";
        QTest::newRow("a link renamed over it") << "link";
        QTest::newRow("removed") << "removed";
    }
    void a_replaced_temporary_never_lands() {
        QFETCH(QString, put);
        // Only a named copy can have its temporary replaced, so the test forces that way.
        fs::set_named_copies_for_testing(true);
        TempTree t;
        t.write("s/a.txt", "the copy's own bytes");
        t.mkdir("o");
        const QString temp = t.path("o/.a.txt.mervak-partial");
        const fs::FolderHandle s = held(t.path("s"));
        const fs::FolderHandle o = held(t.path("o"));
        std::error_code ec;
        fs::WrittenCopy copy = fs::fs().copy_file_at(s, "a.txt", o, ".a.txt.mervak-partial", ec);
        QVERIFY(copy.is_open());
        if (put == "file") {
            t.write("foreign", "15 foreign byte");
            // The rename swaps the entry in one step. The copy's own file stays open but has no
            // name any more, while its former name leads to foreign bytes.
            QCOMPARE(::rename(t.path("foreign").toUtf8().constData(), temp.toUtf8().constData()),
                     0);
        } else if (put == "link") {
            t.symlink(t.path("nowhere"), "foreign");
            QCOMPARE(::rename(t.path("foreign").toUtf8().constData(), temp.toUtf8().constData()),
                     0);
        } else {
            // Nothing stands at the name now, which gets the same error as a replaced entry.
            QVERIFY(QFile::remove(temp));
        }
        // The final name is free, so the only ground for refusing is that the temporary name no
        // longer leads to the copy that was written.
        QVERIFY(!fs::fs().land_copy_at(copy, "a.txt", ec));
        QVERIFY(ec == fs::copy_replaced_error());
        QCOMPARE(QString::fromStdString(ec.message()), QString("the unfinished copy was replaced"));
        // Dropping the copy must not delete by name: what stands there now belongs to somebody
        // else, as the checks below confirm.
        copy.discard();
        QVERIFY(!t.exists("o/a.txt"));
        // A dangling link that had landed could pass the check for existence, so the name is also
        // checked for a link.
        QVERIFY(!QFileInfo(t.path("o/a.txt")).isSymLink());
        if (put == "file") {
            QCOMPARE(t.read("o/.a.txt.mervak-partial"), QByteArray("15 foreign byte"));
        } else if (put == "link") {
            QVERIFY(QFileInfo(temp).isSymLink());
        } else {
            QCOMPARE(files_below(t.path("o")), QStringList{});
        }
    }

    // Unnamed, nothing anybody puts at the temporary's name matters: the copy
    // lands as written and the other file stays.
    void an_unnamed_copy_lands_whatever_takes_its_temporary_name() {
        TempTree t;
        t.write("s/a.txt", "the copy's own bytes");
        t.mkdir("o");
        const fs::FolderHandle s = held(t.path("s"));
        const fs::FolderHandle o = held(t.path("o"));
        std::error_code ec;
        fs::WrittenCopy copy = fs::fs().copy_file_at(s, "a.txt", o, ".a.txt.mervak-partial", ec);
        QVERIFY(copy.is_open());
        // An empty temporary name shows that the copy is unnamed. Where the file system cannot
        // make such files, the copy has a name and this test does not apply.
        if (!copy.temp_name().empty()) {
            QSKIP("this file system makes no unnamed files");
        }
        // Takes the name the copy was given. As the copy never used it, the file neither blocks
        // the landing nor is removed by it.
        t.write("o/.a.txt.mervak-partial", "15 foreign byte");
        QVERIFY(fs::fs().land_copy_at(copy, "a.txt", ec));
        QCOMPARE(t.read("o/a.txt"), QByteArray("the copy's own bytes"));
        QCOMPARE(t.read("o/.a.txt.mervak-partial"), QByteArray("15 foreign byte"));
    }

    // Only a temporary this program marked as its own goes; a user's file of the
    // same name form, one whose mark came from another file, a link or a folder
    // stay.
    void only_a_marked_temporary_is_removed() {
        fs::set_named_copies_for_testing(true);
        TempTree t;
        t.write("s/a.txt", "a stopped copy");
        t.mkdir("o");
        const fs::FolderHandle s = held(t.path("s"));
        const fs::FolderHandle o = held(t.path("o"));
        std::error_code ec;
        fs::WrittenCopy stale = fs::fs().copy_file_at(s, "a.txt", o, ".a.txt.mervak-partial", ec);
        QVERIFY(stale.is_open());
        // Gives up the copy without removing it, where the destructor would have cleaned up.
        stale.release(); // as a process that ended there leaves it
        // Without attributes no temporary could be told from a user's file, and the cases below
        // would have nothing to compare.
        if (!has_mark(t.path("o/.a.txt.mervak-partial"))) {
            QSKIP("this file system keeps no extended attributes");
        }
        t.write("o/.notes.txt.mervak-partial", "the user's");
        // A mark carried over with a copy of the file (attributes kept) names the
        // other file's inode.
        QVERIFY(QFile::copy(t.path("o/.a.txt.mervak-partial"), t.path("o/.c.txt.mervak-partial")));
        // The two files now carry the same mark byte for byte but have different inodes. A check
        // for the mark's presence alone would remove the wrong one.
        copy_mark(t.path("o/.a.txt.mervak-partial"), t.path("o/.c.txt.mervak-partial"));
        // The link leads to a file with a valid mark, so looking through it would find everything
        // in order.
        t.symlink(t.path("o/.a.txt.mervak-partial"), "o/.l.txt.mervak-partial");
        t.mkdir("o/.d.mervak-partial");
        for (const char* name : {".notes.txt.mervak-partial", ".c.txt.mervak-partial"}) {
            // Both have the right form of name, which is not enough. The error says that the file
            // is not the program's own, rather than that removing it failed.
            QVERIFY(!fs::fs().remove_unfinished_copy_at(o, name, ec));
            QVERIFY(ec == fs::not_ours_error());
        }
        // For a link and a folder only the refusal is checked, not its reason.
        QVERIFY(!fs::fs().remove_unfinished_copy_at(o, ".l.txt.mervak-partial", ec));
        QVERIFY(!fs::fs().remove_unfinished_copy_at(o, ".d.mervak-partial", ec));
        // Comes last on purpose: until now the link above led to a file that exists and is marked,
        // so it was not refused for dangling.
        QVERIFY(fs::fs().remove_unfinished_copy_at(o, ".a.txt.mervak-partial", ec));
        QCOMPARE(files_below(t.path("o")),
                 (QStringList{".c.txt.mervak-partial", ".l.txt.mervak-partial",
                              ".notes.txt.mervak-partial"}));
        // files_below names no folders, so the folder is looked at separately.
        QVERIFY(QFileInfo(t.path("o/.d.mervak-partial")).isDir());
        QCOMPARE(t.read("o/.notes.txt.mervak-partial"), QByteArray("the user's"));
    }

    void a_file_is_read_from_its_held_folder() {
        TempTree t;
        t.write("d/a.txt", "held");
        t.write("outside/b.txt", "outside");
        t.symlink(t.path("outside/b.txt"), "d/link");
        const fs::FolderHandle d = held(t.path("d"));
        char buffer[16] = {};
        fs::InputFile a(d, "a.txt", {});
        // The buffer holds 16 bytes and the file 4: at the end of the file the count read is
        // returned, without an error.
        QCOMPARE(a.read_full(buffer, sizeof buffer), std::size_t(4));
        QCOMPARE(QByteArray(buffer, 4), QByteArray("held"));
        // By default a link is followed, even out of the held folder: the 7 bytes are those of
        // "outside". A caller that must stay inside has to say so, as in the last check.
        fs::InputFile followed(d, "link", {});
        QCOMPARE(followed.read_full(buffer, sizeof buffer), std::size_t(7));
        // With following switched off, the constructor itself throws, so no object exists that
        // could read the other file.
        QVERIFY_THROWS_EXCEPTION(OsError, fs::InputFile(d, "link", {.follow_links = false}));
    }
};

QTEST_GUILESS_MAIN(TestFolderHandle)
#include "test_folder_handle.moc"
