// What Wine cannot make, answered through the recorded call table as Windows
// answers it (recorded_calls.h): a network share that refuses a rename relative
// to a folder, file IDs with an upper half, file systems without 128-bit IDs,
// links and junctions, extended attributes in a listing, a folder this user
// may not open.

#include "recorded_calls.h"
#include "wine_check.h"
#include "wine_tree.h"

#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/input_file.h"
#include "platform/kernel_lock.h"
#include "platform/path_roots.h"
#include "platform/reparse_tags.h"

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cwchar>
#include <functional>
#include <limits>
#include <string>

using namespace mervak;
using namespace mervak::platform;
namespace fsys = std::filesystem;

namespace {

// The UNC root the share tests hand to Recording::Share; a path under it reaches a folder of the
// test's own tree. The expected names further down spell the server and share out again in their
// other forms, so a change here has to be made there too.
const wchar_t* const kShare = L"\\\\server\\share";

// Opens a folder by its path for a test to work in. A folder that cannot be opened is reported
// here with its path and the system's message, so the tests use the handle without a check of
// their own.
FolderHandle hold(const fsys::path& p) {
    std::error_code ec;
    FolderHandle h = folder_calls::open_folder(p, ec);
    if (!h.is_open()) {
        wine_check::fail(__FILE__, __LINE__, "cannot hold " + p.string() + ": " + ec.message());
    }
    return h;
}

// The same for a folder named relative to one already held: it is reached through the parent's
// handle and not by a path walked from the root.
FolderHandle hold_at(const FolderHandle& parent, const fsys::path& name) {
    std::error_code ec;
    FolderHandle h = folder_calls::open_folder_at(parent, name, ec);
    if (!h.is_open()) {
        wine_check::fail(__FILE__, __LINE__, "cannot hold " + name.string() + ": " + ec.message());
    }
    return h;
}

// The handle in the type that windows_detail::is_remote_volume takes. It is only lent: the
// FolderHandle must outlive its use.
void* native(const FolderHandle& h) {
    return reinterpret_cast<void*>(h.native());
}

// The recorded renames.
std::vector<recorded::Call> renames(const recorded::Recording& r) {
    // The result is a copy, so a later clear() of the recording leaves a list already taken as it
    // was.
    return r.of("rename");
}

} // namespace

WINE_CASE(moves_and_reverts_on_a_share_go_through_either_way) {
    // Both kinds of share must end with the same files in the same places; what differs between
    // the two turns is how many renames it takes to get there.
    for (const bool refuses_rooted : {false, true}) {
        wine_tree::Tree t;
        const fsys::path local = t.mkdir("share");
        // Declared after the tree, so it is destroyed first: the share stops answering before the
        // folder it stands for goes.
        recorded::Recording r;
        r.share = recorded::Recording::Share{kShare, local};
        r.share->refuses_rooted_renames = refuses_rooted;
        FileSystem& fs = native_file_system();
        std::error_code ec;
        const fsys::path run = fsys::path(kShare) / L"run";
        CHECK_OK(fs.create_directories(run / L"a", ec), ec);
        CHECK_EQ(fs.write_new_file(run / L"a\\one.jpg", "1", 1, ec), CreateResult::Created);
        CHECK_EQ(fs.write_new_file(run / L"a\\two.jpg", "2", 1, ec), CreateResult::Created);
        // Read by the local path what was written by the share's, which shows that both reach the
        // same file. The later content checks rely on this.
        CHECK_EQ(wine_tree::read_all(local / "run/a/one.jpg"), std::string("1"));

        FolderHandle top = hold(run);
        CHECK(windows_detail::is_remote_volume(native(top)));
        VolumeKind kind;
        CHECK_OK(folder_calls::volume_kind(top, kind, ec), ec);
        CHECK_EQ(kind.name, std::string("NTFS"));
        // The share here keeps the default file system name and flags of Recording::Share, NTFS
        // with named streams among them; other defaults there can change what is told here.
        CHECK(kind.stable_ids && kind.marks);
        CHECK_OK(folder_calls::make_folder_at(top, "duplicates", ec), ec);
        FolderHandle a = hold_at(top, "a");
        FolderHandle dups = hold_at(top, "duplicates");
        CHECK_OK(folder_calls::make_folder_at(dups, "a", ec), ec);
        FolderHandle dups_a = hold_at(dups, "a");

        // The move.
        Status before;
        CHECK_OK(folder_calls::status_at(a, "one.jpg", before, ec), ec);
        // Drops what the setup recorded, so that the count and the indexes into `tried` below
        // speak of this one rename.
        r.clear();
        CHECK_OK(folder_calls::rename_at(a, "one.jpg", dups_a, "one.jpg", ec), ec);
        Status moved;
        CHECK_OK(folder_calls::status_at(dups_a, "one.jpg", moved, ec), ec);
        // The same ID before and after shows that the file itself was moved, not copied under the
        // new name and then removed.
        CHECK_EQ(moved.inode, before.inode);
        CHECK_EQ(wine_tree::read_all(local / "run/duplicates/a/one.jpg"), std::string("1"));
        const auto tried = renames(r);
        // One rename where the share takes the rooted form. Where it refuses that form with
        // STATUS_INVALID_PARAMETER there are two: the refused one first, then one by the whole
        // path.
        CHECK_EQ(tried.size(), std::size_t(refuses_rooted ? 2 : 1));
        CHECK(tried[0].rooted);
        // The rooted form carries the last part of the name alone, since the target folder is
        // given by its handle.
        CHECK_EQ(tried[0].name, std::wstring(L"one.jpg"));
        if (refuses_rooted) {
            // By the path within the share, the root folder zero.
            CHECK(!tried[1].rooted);
            CHECK_EQ(tried[1].name,
                     std::wstring(L"\\??\\UNC\\server\\share\\run\\duplicates\\a\\one.jpg"));
            CHECK_EQ(tried[1].disposition, 0ul); // never replacing
        }

        // A taken name is never replaced, in either form.
        CHECK_EQ(folder_calls::write_new_file_at(dups_a, "two.jpg", "theirs", 6, ec),
                 CreateResult::Created);
        CHECK(!folder_calls::rename_at(a, "two.jpg", dups_a, "two.jpg", ec));
        CHECK(is_exists_error(ec));
        CHECK_EQ(wine_tree::read_all(local / "run/duplicates/a/two.jpg"), std::string("theirs"));
        CHECK_EQ(wine_tree::read_all(local / "run/a/two.jpg"), std::string("2"));

        // A copy lands on the share the same way, and never on a taken name.
        {
            WrittenCopy copy = folder_calls::copy_file_at(a, "two.jpg", dups_a, ".c.partial", ec);
            CHECK_OK(copy.is_open(), ec);
            // A refused landing must not use the copy up: the same WrittenCopy stays open under
            // its partial name and lands as copy.jpg in the next step.
            CHECK(!folder_calls::land_copy_at(copy, "two.jpg", ec));
            CHECK(is_exists_error(ec));
            CHECK_OK(folder_calls::land_copy_at(copy, "copy.jpg", ec), ec);
        }
        CHECK_EQ(wine_tree::read_all(local / "run/duplicates/a/copy.jpg"), std::string("2"));
        CHECK_EQ(wine_tree::read_all(local / "run/duplicates/a/two.jpg"), std::string("theirs"));

        // The revert: back where it was, and never over what took its place.
        CHECK_EQ(folder_calls::write_new_file_at(a, "copy.jpg", "mine", 4, ec),
                 CreateResult::Created);
        CHECK(!folder_calls::rename_at(dups_a, "copy.jpg", a, "copy.jpg", ec));
        CHECK(is_exists_error(ec));
        CHECK_EQ(wine_tree::read_all(local / "run/a/copy.jpg"), std::string("mine"));
        // The same call as the move with its two folders swapped. one.jpg left its place free, so
        // this one goes through.
        CHECK_OK(folder_calls::rename_at(dups_a, "one.jpg", a, "one.jpg", ec), ec);
        CHECK_EQ(wine_tree::read_all(local / "run/a/one.jpg"), std::string("1"));
        CHECK(!fsys::exists(local / "run/duplicates/a/one.jpg"));
    }
}

WINE_CASE(a_share_path_that_names_another_folder_takes_nothing) {
    // The held folder's path within the share now names another folder (one
    // above it was renamed and another made in its place): the rename by that
    // path is refused, and the other folder gets nothing.
    wine_tree::Tree t;
    const fsys::path local = t.mkdir("share");
    t.mkdir("share/run/a");
    t.mkdir("share/run/duplicates/a");
    t.write("share/run/a/one.jpg", "1");
    recorded::Recording r;
    r.share = recorded::Recording::Share{kShare, local};
    r.share->refuses_rooted_renames = true;
    // Keeps the path told for a held folder as it was at its opening. After the folder above is
    // renamed below, that path is out of date and leads to the folder made in its place, which is
    // the case under test.
    r.final_paths_as_opened = true; // the name the folder was reached by
    std::error_code ec;
    FolderHandle top = hold(fsys::path(kShare) / L"run");
    FolderHandle a = hold_at(top, "a");
    FolderHandle dups_a;
    {
        // The handle on `duplicates` goes at the end of this block, before the folder is renamed;
        // the folder `a` beneath it stays held in dups_a.
        FolderHandle dups = hold_at(top, "duplicates");
        dups_a = hold_at(dups, "a");
    }
    // Renamed by the local path, behind the share's back. dups_a now holds run/elsewhere/a, while
    // the path it was opened by will name the new, empty run/duplicates/a.
    CHECK(::MoveFileExW((local / "run/duplicates").c_str(), (local / "run/elsewhere").c_str(), 0));
    t.mkdir("share/run/duplicates/a");
    CHECK(!folder_calls::rename_at(a, "one.jpg", dups_a, "one.jpg", ec));
    // An error of its own tells this case from the share's refusal of the rooted form, which is
    // STATUS_INVALID_PARAMETER, and from a taken name.
    CHECK_EQ(ec.value(), ERROR_FILE_INVALID);
    CHECK(!fsys::exists(local / "run/duplicates/a/one.jpg"));
    // The folder really held gets nothing either: the rooted rename was refused, and the path no
    // longer leads there.
    CHECK(!fsys::exists(local / "run/elsewhere/a/one.jpg"));
    CHECK_EQ(wine_tree::read_all(local / "run/a/one.jpg"), std::string("1"));
}

WINE_CASE(a_local_refusal_of_a_rooted_rename_is_no_share) {
    // Off a share, a refused rename stays refused: no path is walked again.
    wine_tree::Tree t;
    t.write("a", "a");
    FolderHandle d = hold(t.root());
    // Asked before a Recording lives, so this is Wine's own answer for a local folder.
    CHECK(!windows_detail::is_remote_volume(native(d)));
    std::error_code ec;
    recorded::Recording r;
    // Two names that a rename within one folder cannot take: one that leads into a folder `b`
    // which does not exist, and an empty one.
    CHECK(!folder_calls::rename_at(d, "a", d, "b\\c", ec));
    CHECK(!folder_calls::rename_at(d, "a", d, "", ec));
    // Holds as well when a name was turned down before a rename reached the call table. What it
    // rules out is a second try by the whole path.
    for (const recorded::Call& c : renames(r)) {
        CHECK(c.rooted);
    }
}

WINE_CASE(lock_paths_on_a_share_are_the_shares) {
    wine_tree::Tree t;
    const fsys::path local = t.mkdir("share");
    t.mkdir("share/run/photos");
    recorded::Recording r;
    r.share = recorded::Recording::Share{kShare, local};
    const fsys::path run = fsys::path(kShare) / L"run" / L"photos";
    const fsys::path expected = L"\\\\server\\share\\run\\photos";
    std::error_code ec;
    // Each row makes other forms of the final path fail, a predicate's true meaning failure, and
    // the same lock path must come out of all of them. Two runs that resolved one folder to
    // different paths would not agree on what to lock above it.
    const struct {
        const char* what;
        std::function<bool(DWORD)> fails;
    } rows[] = {
        {"the drive's form", nullptr},
        {"the opened name", [](DWORD form) { return (form & FILE_NAME_OPENED) == 0; }},
        // A share has no volume GUID: the name within the volume.
        {"no drive's form", [](DWORD form) { return (form & VOLUME_NAME_GUID) == 0; }},
        {"no form at all", [](DWORD) { return true; }},
    };
    for (const auto& row : rows) {
        r.final_path_fails = row.fails;
        const fsys::path resolved = resolved_lock_path(run, ec);
        if (resolved.native() != expected.native()) {
            wine_check::fail(__FILE__, __LINE__,
                             std::string(row.what) + ": " + resolved.string() + " " + ec.message());
        }
    }
    // From here on the final paths are answered again, so the opens below do not depend on the
    // last row, which refused every form.
    r.final_path_fails = nullptr;
    // Locked up to the share's root, and no further.
    const auto above =
        path_roots::folders_above(std::wstring_view(expected.native()), path_roots::Style::Windows);
    // For \\server\share\run\photos the folders above are told nearest first: run, then the
    // share's root, which keeps its trailing backslash. \\server alone is not a folder and is left
    // out.
    CHECK(above == (std::vector<std::wstring>{L"\\\\server\\share\\run", L"\\\\server\\share\\"}));
    auto own = KernelLock::open_folder(expected, ec);
    CHECK_OK(own != nullptr, ec);
    // Held to the end of the test: the shared locks on the folders above are taken beside it, and
    // the last check runs into it.
    CHECK_EQ(own->lock(LockMode::Exclusive, ec), KernelLock::Result::Taken);
    for (const std::wstring& folder : above) {
        auto lock = KernelLock::open_folder(folder, ec);
        CHECK_OK(lock != nullptr, ec);
        CHECK_EQ(lock->lock(LockMode::Shared, ec), KernelLock::Result::Taken);
    }
    bool long_form = false;
    for (const recorded::Call& c : r.of("CreateFileW")) {
        // One open in this form is enough: it shows that the plain path given to open_folder was
        // turned into its long form before the call.
        long_form = long_form || c.name == L"\\\\?\\UNC\\server\\share\\run\\photos";
    }
    CHECK(long_form);
    // The same folder by its other spelling. Its identity must be equal, and so the shared lock
    // meets the exclusive one that `own` still holds and comes back Busy; a lock that went by the
    // spelling would be taken twice.
    auto second = KernelLock::open_folder(L"\\\\?\\UNC\\server\\share\\run\\photos", ec);
    CHECK_OK(second != nullptr, ec);
    CHECK(second->identity() == own->identity());
    CHECK_EQ(second->lock(LockMode::Shared, ec), KernelLock::Result::Busy);
}

WINE_CASE(identities_and_marks_of_128_bit_ids) {
    // The first row sets a single bit of the upper half and leaves the lower as Wine tells it. The
    // second fills the upper half and sets the top bit of the lower, so both halves run to their
    // full length in decimal.
    const struct {
        std::uint64_t high, low_bits;
    } rows[] = {
        {std::uint64_t(1) << 48, 0},
        {std::numeric_limits<std::uint64_t>::max(), std::uint64_t(1) << 63},
    };
    for (const auto& row : rows) {
        wine_tree::Tree t;
        t.mkdir("d");
        t.write("d/f", "data");
        t.write("d/g", "other");
        recorded::Recording r;
        r.id_high = row.high;
        r.id_low_bits = row.low_bits;
        r.stream_folder = t.mkdir("streams");
        std::error_code ec;
        FolderHandle d = hold(t.root() / "d");
        CHECK_EQ(d.inode_high(), row.high);
        Status f;
        Status g;
        CHECK_OK(folder_calls::status_at(d, "f", f, ec), ec);
        CHECK_OK(folder_calls::status_at(d, "g", g, ec), ec);
        CHECK_EQ(f.inode_high, row.high);
        // The bits are OR'ed into Wine's own ID, so only their presence can be checked; the rest
        // still tells `f` from `g`, as the next check needs.
        CHECK((f.inode & row.low_bits) == row.low_bits);
        CHECK(f.inode != g.inode);
        Status by_path;
        CHECK_OK(native_file_system().status(t.root() / "d/f", false, by_path, ec), ec);
        CHECK_EQ(by_path.inode, f.inode);
        CHECK_EQ(by_path.inode_high, row.high);
        // The lock carries the whole ID, and its file is named after it.
        auto lock = KernelLock::open_folder(t.root() / "d", ec);
        CHECK_OK(lock != nullptr, ec);
        CHECK_EQ(lock->identity().inode_high, row.high);
        CHECK_EQ(lock->identity().inode, d.inode());
        r.clear();
        CHECK_EQ(lock->lock(LockMode::Shared, ec), KernelLock::Result::Taken);
        // Sixteen hex digits and the terminator. The zero padding makes the width fixed: the first
        // row's upper half becomes 0001000000000000, the second's sixteen times f.
        wchar_t high[17];
        std::swprintf(high, 17, L"%016llx", static_cast<unsigned long long>(row.high));
        bool named = false;
        for (const recorded::Call& c : r.of("CreateFileW")) {
            named = named || (c.name.ends_with(L".lock") &&
                              c.name.find(std::wstring(L"-") + high) != std::wstring::npos);
        }
        CHECK(named);
        lock.reset();
        // A mark of the longest text is written, matched and taken off.
        WrittenCopy copy = folder_calls::copy_file_at(d, "f", d, ".f.mervak-partial", ec, {});
        CHECK_OK(copy.is_open(), ec);
        // The copy is let go without being landed: the partial file stays on the disk with its
        // mark, as an interrupted run would leave it, for the calls below to find.
        copy.release();
        // Starts as the opposite of what is expected, so a call that reports success without
        // setting it fails the check.
        CopyMark mark = CopyMark::Unmarked;
        CHECK_OK(folder_calls::copy_mark_at(d, ".f.mervak-partial", mark, ec), ec);
        CHECK(mark == CopyMark::Marked);
        // The mark's text, as every version reads it: the whole ID in decimal.
        Status copied;
        CHECK_OK(folder_calls::status_at(d, ".f.mervak-partial", copied, ec), ec);
        const std::string text =
            std::to_string(copied.inode) + "." + std::to_string(copied.inode_high);
        // The stream is a file in the test's folder, named after the device and the lower half of
        // the ID as told, the added bits included; the upper half appears only in its text.
        CHECK_EQ(wine_tree::read_all(r.stream_folder /
                                     (std::to_wstring(copied.device) + L"-" +
                                      std::to_wstring(copied.inode) + L"-mervak.unfinished-copy")),
                 text);
        // Twenty digits for the largest 64-bit number, a dot and twenty more make 41. The second
        // row's upper half, 18446744073709551615, has all twenty.
        CHECK(text.size() <= 41);
        CHECK_OK(folder_calls::remove_unfinished_copy_at(d, ".f.mervak-partial", ec), ec);
        CHECK(!fsys::exists(t.root() / "d/.f.mervak-partial"));
    }
}

WINE_CASE(without_128_bit_ids_the_64_bit_index_is_the_identity) {
    wine_tree::Tree t;
    t.mkdir("d");
    t.write("d/f", "data");
    t.write("d/g", "data");
    recorded::Recording r;
    r.no_file_id_info = true;
    r.id_low_bits = std::uint64_t(1) << 40; // an index past 32 bits
    r.stream_folder = t.mkdir("streams");
    std::error_code ec;
    FolderHandle d = hold(t.root() / "d");
    // Called directly and not through the recorded table, so the index read here is Wine's own,
    // without the added bits.
    HANDLE raw = ::CreateFileW((t.root() / "d/f").c_str(), FILE_READ_ATTRIBUTES, 7, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION basic;
    CHECK(raw != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(raw, &basic));
    ::CloseHandle(raw);
    Status f;
    Status g;
    CHECK_OK(folder_calls::status_at(d, "f", f, ec), ec);
    CHECK_OK(folder_calls::status_at(d, "g", g, ec), ec);
    // The expected value adds those bits itself: a raw index of 0x1234 is told as 0x10000001234.
    // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
    CHECK_EQ(f.inode,
             ((std::uint64_t(basic.nFileIndexHigh) << 32) | basic.nFileIndexLow) | r.id_low_bits);
    CHECK_EQ(f.inode_high, std::uint64_t(0));
    CHECK_EQ(f.device, std::uint64_t(basic.dwVolumeSerialNumber));
    CHECK(f.inode != g.inode);
    CHECK_EQ(d.device(), f.device);
    auto lock = KernelLock::open_folder(t.root() / "d", ec);
    CHECK_OK(lock != nullptr, ec);
    // The lock and the held folder get their identity by separate opens; both must fall back to
    // the index alike, or one folder would look like two.
    CHECK_EQ(lock->identity().inode, d.inode());
    CHECK_EQ(lock->identity().device, d.device());
    // A rename keeps it; a mark names it.
    CHECK_OK(folder_calls::rename_at(d, "f", d, "h", ec), ec);
    Status h;
    CHECK_OK(folder_calls::status_at(d, "h", h, ec), ec);
    CHECK_EQ(h.inode, f.inode);
    WrittenCopy copy = folder_calls::copy_file_at(d, "h", d, ".h.mervak-partial", ec, {});
    CHECK_OK(copy.is_open(), ec);
    copy.release();
    CopyMark mark = CopyMark::Unmarked;
    CHECK_OK(folder_calls::copy_mark_at(d, ".h.mervak-partial", mark, ec), ec);
    CHECK(mark == CopyMark::Marked);
}

WINE_CASE(a_landed_read_only_copy_loses_its_mark) {
    // A read-only file's stream is neither written nor removed: the mark goes
    // with the flag lifted for a moment, and the flag comes back.
    wine_tree::Tree t;
    t.mkdir("d");
    const fsys::path src = t.write("d/src", "read only");
    ::SetFileAttributesW(src.c_str(), FILE_ATTRIBUTE_READONLY);
    recorded::Recording r;
    r.stream_folder = t.mkdir("streams");
    std::error_code ec;
    FolderHandle d = hold(t.root() / "d");
    WrittenCopy copy = folder_calls::copy_file_at(d, "src", d, ".dst.mervak-partial", ec, {});
    CHECK_OK(copy.is_open(), ec);
    CHECK_OK(folder_calls::land_copy_at(copy, "dst", ec), ec);
    // Set to Marked beforehand, so that Unmarked can only come from the call.
    CopyMark mark = CopyMark::Marked;
    CHECK_OK(folder_calls::copy_mark_at(d, "dst", mark, ec), ec);
    CHECK(mark == CopyMark::Unmarked);
    Status st;
    CHECK_OK(folder_calls::status_at(d, "dst", st, ec), ec);
    // Octal 0444, read for all and write for none: the flag is back once the mark is gone.
    CHECK_EQ(st.mode, std::uint32_t(0444));
    // A read-only leftover is still ours to sweep.
    WrittenCopy left = folder_calls::copy_file_at(d, "src", d, ".left.mervak-partial", ec, {});
    CHECK_OK(left.is_open(), ec);
    left.release();
    CHECK_OK(folder_calls::copy_mark_at(d, ".left.mervak-partial", mark, ec), ec);
    CHECK(mark == CopyMark::Marked);
    CHECK_OK(folder_calls::remove_unfinished_copy_at(d, ".left.mervak-partial", ec), ec);
}

WINE_CASE(links_and_junctions_as_windows_tells_them) {
    wine_tree::Tree t;
    t.mkdir("root/link");
    t.mkdir("root/junction");
    t.mkdir("root/cloud");
    t.write("root/file-link", "f");
    t.write("root/junction/inside", "i");
    recorded::Recording r;
    // The entries on the disk are plain folders and a plain file; only the answers about them
    // change. Set before the folder is opened, so that every answer about its entries carries the
    // tags.
    r.reparse_names = {{L"link", reparse::TAG_SYMLINK},
                       {L"junction", reparse::TAG_MOUNT_POINT},
                       {L"file-link", reparse::TAG_SYMLINK},
                       {L"cloud", reparse::TAG_CLOUD}};
    std::error_code ec;
    FolderHandle root = hold(t.root() / "root");
    for (const char* name : {"link", "junction"}) {
        FolderHandle through = folder_calls::open_folder_at(root, name, ec);
        CHECK(!through.is_open());
        CHECK(is_link_error(ec));
        // `link` is an empty folder on the disk, so its removal would succeed if it were not told
        // as a link; the next check sees that it is still there.
        CHECK(!folder_calls::remove_folder_at(root, name, ec));
        CHECK(fsys::exists(t.root() / "root" / name));
        CHECK(!KernelLock::open_folder(t.root() / "root" / name, ec));
    }
    // A cloud provider's folder is a folder.
    CHECK(hold_at(root, "cloud").is_open());
    Status st;
    CHECK_OK(folder_calls::status_at(root, "link", st, ec), ec);
    // The two kinds are told apart by type: a link to a folder is a Symlink with folder_link set,
    // a junction stays a Directory with junction set.
    CHECK(st.type == EntryType::Symlink && st.folder_link);
    CHECK_OK(folder_calls::status_at(root, "junction", st, ec), ec);
    CHECK(st.type == EntryType::Directory && st.junction);
    CHECK_OK(native_file_system().status(t.root() / "root/file-link", false, st, ec), ec);
    CHECK(st.type == EntryType::Symlink && !st.folder_link);
    // The constructor reports by throwing. Reaching the line after it means that the link was
    // opened, and the error must be the one for something that is not a regular file.
    try {
        InputFile in(root, "file-link", InputFile::Opening{.follow_links = false});
        wine_check::fail(__FILE__, __LINE__, "a link was read as a file");
    } catch (const OsError& e) {
        CHECK(e.code() == not_a_regular_file_error());
    }
    // The listing by handle and the one by path must tell the same, and the four entries are those
    // of `root` itself: junction/inside is not among them.
    for (const auto& listing :
         {folder_calls::list_folder(root), native_file_system().listing(t.root() / "root")}) {
        CHECK_EQ(listing.size(), std::size_t(4));
        for (const DirEntry& e : listing) {
            if (e.name == "link") {
                CHECK(e.type == EntryType::Symlink && e.folder_link && !e.junction);
            } else if (e.name == "junction") {
                CHECK(e.type == EntryType::Directory && e.junction);
            } else if (e.name == "file-link") {
                CHECK(e.type == EntryType::Symlink && !e.folder_link);
            } else {
                // Only `cloud` is left for this branch: its tag is a reparse point's too, yet it
                // must be told as a plain folder.
                CHECK(e.type == EntryType::Directory && !e.junction && !e.folder_link);
            }
        }
    }
}

WINE_CASE(extended_attributes_in_a_listing_are_no_reparse_tag) {
    // The size of an entry's extended attributes stands where a reparse
    // point's tag would: taken as a tag, a file with attributes would be a link.
    wine_tree::Tree t;
    t.mkdir("d/sub");
    t.write("d/f", "12345");
    recorded::Recording r;
    // The size is made equal to the link's tag, the value that would mislead a reader of this
    // field who does not first look whether the entry is a reparse point.
    r.listing_ea_size = reparse::TAG_SYMLINK;
    FolderHandle d = hold(t.root() / "d");
    for (const auto& listing :
         {folder_calls::list_folder(d), native_file_system().listing(t.root() / "d")}) {
        CHECK_EQ(listing.size(), std::size_t(2));
        for (const DirEntry& e : listing) {
            CHECK(!e.junction && !e.folder_link);
            CHECK(e.type == (e.name == "f" ? EntryType::Regular : EntryType::Directory));
            if (e.name == "f") {
                CHECK(e.has_size);
                CHECK_EQ(e.size, std::int64_t(5));
            }
        }
    }
}

WINE_CASE(a_folder_above_that_this_user_may_not_open) {
    // Passed, not opened: the folder below is held, read and locked; the one
    // above refuses its own lock with access denied, which the run's locks
    // pass over.
    wine_tree::Tree t;
    t.mkdir("p/c");
    t.write("p/c/f", "f");
    recorded::Recording r;
    // Refusals are matched against the whole path in its long form, so `p` alone is denied and p/c
    // and what lies in it still open.
    r.denied = {windows_detail::long_path(t.root() / "p")};
    // The normalized name needs every folder on the way to be readable.
    r.final_path_fails = [](DWORD form) { return (form & FILE_NAME_OPENED) == 0; };
    std::error_code ec;
    CHECK(!KernelLock::open_folder(t.root() / "p", ec));
    CHECK_EQ(ec.value(), ERROR_ACCESS_DENIED);
    const fsys::path resolved = resolved_lock_path(t.root() / "p" / "c", ec);
    CHECK_OK(!resolved.empty(), ec);
    CHECK_EQ(resolved.filename(), fsys::path("c"));
    auto lock = KernelLock::open_folder(resolved, ec);
    CHECK_OK(lock != nullptr, ec);
    CHECK_EQ(lock->lock(LockMode::Exclusive, ec), KernelLock::Result::Taken);
    FolderHandle c = hold(t.root() / "p" / "c");
    CHECK_EQ(folder_calls::list_folder(c).size(), std::size_t(1));
    Status st;
    CHECK_OK(native_file_system().status(t.root() / "p/c/f", false, st, ec), ec);
    // The counterpart to the line above: a file beneath `p` is told by its path, while `p` itself
    // has to be opened to be told and is refused.
    CHECK(!native_file_system().status(t.root() / "p", false, st, ec));
    CHECK_EQ(ec.value(), ERROR_ACCESS_DENIED);
}
