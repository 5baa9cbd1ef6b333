// What the Windows side hands the system, seen through the recorded call table
// (recorded_calls.h): the flags that keep a link from being followed, the long
// path forms, no recall of content kept elsewhere, the mark of an unfinished
// copy, case-insensitive names; and the lock and path faults that Wine shows
// on its own.

#include "recorded_calls.h"
#include "wine_check.h"
#include "wine_tree.h"

#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/input_file.h"
#include "platform/kernel_lock.h"
#include "platform/path_roots.h"
#include "platform/storage_kind.h"

#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

using namespace mervak;
using namespace mervak::platform;
namespace fsys = std::filesystem;

#ifndef FILE_OPEN_NO_RECALL
// Defined only where the headers lack it, so a toolchain's own definition wins.
#define FILE_OPEN_NO_RECALL 0x00400000
#endif

namespace {

// For messages only; the checks compare the wide names.
std::string narrow(const std::wstring& w) {
    return fsys::path(w).string();
}

// Every open that the recording holds names no link to follow.
void check_no_open_follows(const recorded::Recording& r, const char* what) {
    // Without this a recording that holds no open at all would pass, and the check would prove
    // nothing.
    bool any = false;
    for (const recorded::Call& c : r.calls()) {
        // A name that begins with a colon is a stream of a file already open, such as
        // ":mervak.unfinished-copy"; no link can be met on the way to it.
        if (c.what == "NtCreateFile" && !c.name.starts_with(L":")) {
            any = true;
            // With this option the system opens a link itself instead of what it points to.
            // CreateFileW below has a flag of its own for the same thing, with another value, so
            // each call is tested against its own.
            if ((c.options & FILE_OPEN_REPARSE_POINT) == 0) {
                wine_check::fail(__FILE__, __LINE__,
                                 std::string(what) + ": NtCreateFile follows " + narrow(c.name));
            }
        }
        if (c.what == "CreateFileW") {
            any = true;
            if ((c.options & FILE_FLAG_OPEN_REPARSE_POINT) == 0) {
                wine_check::fail(__FILE__, __LINE__,
                                 std::string(what) + ": CreateFileW follows " + narrow(c.name));
            }
        }
    }
    if (!any) {
        wine_check::fail(__FILE__, __LINE__, std::string(what) + ": no open recorded");
    }
}

// Every path a call takes is in its long form; a name relative to a held
// folder is one name.
void check_path_forms(const recorded::Recording& r, const char* what) {
    for (const recorded::Call& c : r.calls()) {
        // A call without a name works on a handle alone, and GetFinalPathNameByHandleW gives a
        // path back instead of taking one.
        if (c.name.empty() || c.what == "rename" || c.what == "GetFinalPathNameByHandleW") {
            continue;
        }
        bool good = false;
        if (c.what == "NtCreateFile") {
            good = c.rooted ? c.name.find_first_of(L"\\/") == std::wstring::npos
                            : c.name.starts_with(L"\\??\\");
        } else {
            good = c.name.starts_with(L"\\\\?\\");
        }
        if (!good) {
            wine_check::fail(__FILE__, __LINE__,
                             std::string(what) + ": " + c.what + " takes " + narrow(c.name));
        }
    }
}

// The cases use the handle without looking at it again, so a failed open is reported here with its
// path and the system's message.
FolderHandle hold(const fsys::path& p) {
    std::error_code ec;
    FolderHandle h = folder_calls::open_folder(p, ec);
    if (!h.is_open()) {
        wine_check::fail(__FILE__, __LINE__, "cannot hold " + p.string() + ": " + ec.message());
    }
    return h;
}

} // namespace

WINE_CASE(calls_never_follow_a_link_where_a_run_must_not) {
    wine_tree::Tree t;
    t.mkdir("d/sub");
    t.write("d/f", "f");
    t.write("d/g", "g");
    FolderHandle d = hold(t.root() / "d");
    std::error_code ec;
    Status st;
    // The rows share one tree and build on each other, so their order counts: "new" is made and
    // then removed, "g" becomes "g2" before that is removed, and "w" is written before it is
    // refused as an unfinished copy for want of a mark.
    const struct {
        const char* what;
        std::function<void()> act;
    } rows[] = {
        {"open_folder_at", [&] { CHECK(folder_calls::open_folder_at(d, "sub", ec).is_open()); }},
        {"status_at", [&] { CHECK_OK(folder_calls::status_at(d, "f", st, ec), ec); }},
        {"make_folder_at", [&] { CHECK_OK(folder_calls::make_folder_at(d, "new", ec), ec); }},
        {"rename_at", [&] { CHECK_OK(folder_calls::rename_at(d, "g", d, "g2", ec), ec); }},
        {"remove_file_at", [&] { CHECK_OK(folder_calls::remove_file_at(d, "g2", ec), ec); }},
        {"remove_folder_at", [&] { CHECK_OK(folder_calls::remove_folder_at(d, "new", ec), ec); }},
        {"write_new_file_at",
         [&] {
             CHECK_EQ(folder_calls::write_new_file_at(d, "w", "w", 1, ec), CreateResult::Created);
         }},
        {"remove_unfinished_copy_at",
         [&] { CHECK(!folder_calls::remove_unfinished_copy_at(d, "w", ec)); }},
        {"held InputFile",
         [&] { InputFile in(d, "f", InputFile::Opening{.follow_links = false}); }},
        {"path InputFile",
         [&] { InputFile in(t.root() / "d/f", InputFile::Opening{.follow_links = false}); }},
        {"status without links",
         [&] { CHECK_OK(native_file_system().status(t.root() / "d/f", false, st, ec), ec); }},
        {"write_new_file",
         [&] {
             CHECK_EQ(native_file_system().write_new_file(t.root() / "d/n", "n", 1, ec),
                      CreateResult::Created);
         }},
        {"exclusive open_append",
         [&] { native_file_system().open_append(t.root() / "d/log", true)->write("x"); }},
        {"KernelLock::open_folder", [&] { CHECK(KernelLock::open_folder(t.root() / "d", ec)); }},
        {"KernelLock::open_file", [&] { CHECK(KernelLock::open_file(t.root() / "l.lock", ec)); }},
    };
    for (const auto& row : rows) {
        // A recording for each row, begun after the folder is held, so an open is blamed on the
        // call that made it. The check also demands at least one open from each row.
        recorded::Recording r;
        row.act();
        check_no_open_follows(r, row.what);
    }
}

WINE_CASE(every_path_goes_in_its_long_form) {
    wine_tree::Tree t;
    t.mkdir("d");
    t.write("d/f", "f");
    std::error_code ec;
    Status st;
    FileSystem& fs = native_file_system();
    const fsys::path d = t.root() / "d";
    // Here too the rows run in order on one tree: "n" is written before it is renamed, the copy
    // lands as "c" before remove_file takes it, and "x/y" is made before it is removed.
    const struct {
        const char* what;
        std::function<void()> act;
    } rows[] = {
        {"status", [&] { CHECK_OK(fs.status(d / "f", true, st, ec), ec); }},
        {"write_new_file",
         [&] { CHECK_EQ(fs.write_new_file(d / "n", "n", 1, ec), CreateResult::Created); }},
        {"rename_at",
         [&] {
             // Opened inside the row, so the folder's own full path is checked as well as the
             // single names used below it.
             const FolderHandle h = fs.open_folder(d, ec);
             CHECK_OK(fs.rename_at(h, "n", h, "n2", ec), ec);
         }},
        {"copy_file_at",
         [&] {
             // The copy is made under its partial name and gets its final one only when it lands,
             // so both steps and their names are recorded.
             const FolderHandle h = fs.open_folder(d, ec);
             WrittenCopy copy = fs.copy_file_at(h, "f", h, ".c.mervak-partial", ec);
             CHECK_OK(fs.land_copy_at(copy, "c", ec), ec);
         }},
        {"create_directories", [&] { CHECK_OK(fs.create_directories(d / "x/y", ec), ec); }},
        {"remove_directory", [&] { CHECK_OK(fs.remove_directory(d / "x/y", ec), ec); }},
        {"remove_file", [&] { CHECK_OK(fs.remove_file(d / "c", ec), ec); }},
        {"open_append", [&] { fs.open_append(d / "log", false)->write("x"); }},
        {"listing", [&] { CHECK(!fs.listing(d).empty()); }},
        {"read_tail", [&] { CHECK_EQ(fs.read_tail(d / "f", 1), std::string("f")); }},
        {"open_folder", [&] { CHECK(folder_calls::open_folder(d, ec).is_open()); }},
        {"resolved_lock_path", [&] { CHECK(!resolved_lock_path(d, ec).empty()); }},
        {"folder lock",
         [&] {
             // Taking the lock is part of the row, so whatever the lock call itself hands over is
             // checked too, not just the open.
             auto lock = KernelLock::open_folder(d, ec);
             CHECK(lock);
             CHECK_EQ(lock->lock(LockMode::Shared, ec), KernelLock::Result::Taken);
         }},
        {"lock file", [&] { CHECK(KernelLock::open_file(d / "run.lock", ec)); }},
    };
    for (const auto& row : rows) {
        recorded::Recording r;
        row.act();
        // The form check passes on an empty recording, so that at least one call was seen is asked
        // here.
        CHECK(!r.calls().empty());
        check_path_forms(r, row.what);
    }
}

// The file on disk is "File", and it is asked for as "FILE" and "file". Finding it is not enough,
// as the flag in each recorded call is checked too.
WINE_CASE(names_are_looked_up_without_letter_case) {
    wine_tree::Tree t;
    t.mkdir("d");
    t.write("d/File", "f");
    FolderHandle d = hold(t.root() / "d");
    std::error_code ec;
    recorded::Recording r;
    // Wine keeps no named streams, so the recording needs a folder to keep the copy's mark in;
    // otherwise the copy below would be made where marks cannot be written.
    r.stream_folder = t.mkdir("streams");
    Status st;
    CHECK_OK(folder_calls::status_at(d, "FILE", st, ec), ec);
    CHECK(folder_calls::open_folder(t.root(), ec).is_open());
    WrittenCopy copy = folder_calls::copy_file_at(d, "file", d, ".c.mervak-partial", ec, {});
    CHECK_OK(copy.is_open(), ec);
    copy.discard();
    CHECK_EQ(native_file_system().write_new_file(t.root() / "d/n", "n", 1, ec),
             CreateResult::Created);
    const auto opens = r.of("NtCreateFile");
    // A lower bound, so the loop cannot pass on an empty list; how many opens each step takes is
    // left free.
    CHECK(opens.size() >= 4);
    for (const recorded::Call& c : opens) {
        // The native call matches letter case exactly unless told otherwise, unlike the Win32
        // calls. Stream names are not exempt here, as they are in the link check.
        if ((c.object & OBJ_CASE_INSENSITIVE) == 0) {
            wine_check::fail(__FILE__, __LINE__, "case-sensitive lookup of " + narrow(c.name));
        }
    }
}

WINE_CASE(content_elsewhere_is_never_recalled) {
    wine_tree::Tree t;
    t.mkdir("d");
    t.write("d/f", "f");
    FolderHandle d = hold(t.root() / "d");
    {
        // The two ways of opening reach the system by different calls: a name in a held folder by
        // NtCreateFile, a path by CreateFileW. Each has its own no-recall flag.
        recorded::Recording r;
        InputFile a(d, "f", InputFile::Opening{});
        InputFile b(t.root() / "d/f", InputFile::Opening{});
        const auto nt = r.of("NtCreateFile");
        const auto win = r.of("CreateFileW");
        // Exactly one open each: no second open without the flag can hide behind the first, and
        // index 0 below is valid.
        CHECK_EQ(nt.size(), std::size_t(1));
        CHECK_EQ(win.size(), std::size_t(1));
        CHECK((nt[0].options & FILE_OPEN_NO_RECALL) != 0);
        CHECK((win[0].options & FILE_FLAG_OPEN_NO_RECALL) != 0);
    }
    // A file whose content is kept elsewhere is refused, unread, whichever way
    // it is opened.
    for (const DWORD attribute :
         {DWORD(FILE_ATTRIBUTE_OFFLINE), DWORD(0x00040000), DWORD(0x00400000)}) {
        // The file stays an ordinary one on disk; the recording adds the attribute to what the
        // system reports, since Wine has no storage provider to set it.
        recorded::Recording r;
        r.extra_attributes = attribute;
        // 0 opens by the held folder, 1 by the path; both have to refuse.
        for (int how = 0; how < 2; ++how) {
            try {
                if (how == 0) {
                    InputFile in(d, "f", InputFile::Opening{});
                } else {
                    InputFile in(t.root() / "d/f", InputFile::Opening{});
                }
                // Reached only if the constructor returned. An exception of another type is not
                // caught here and ends the case.
                wine_check::fail(__FILE__, __LINE__, "content elsewhere was opened for reading");
            } catch (const OsError& e) {
                // The exact code matters: callers must be able to tell this refusal from a missing
                // or locked file.
                CHECK(e.code() == content_not_on_disk_error());
            }
        }
    }
}

WINE_CASE(the_mark_of_an_unfinished_copy_is_written_checked_and_kept_to_its_file) {
    wine_tree::Tree t;
    t.mkdir("d");
    t.write("d/f", "data");
    FolderHandle d = hold(t.root() / "d");
    std::error_code ec;
    recorded::Recording r;
    r.stream_folder = t.mkdir("streams");
    // Written as the copy is made, relative to the copy's own handle.
    WrittenCopy copy = folder_calls::copy_file_at(d, "f", d, ".f.mervak-partial", ec, {});
    CHECK_OK(copy.is_open(), ec);
    // Filters the recording anew at each call, so the same lambda counts the marks at the copying
    // and, after the clear, those of the sweep.
    const auto marks = [&r] {
        std::vector<recorded::Call> out;
        for (const recorded::Call& c : r.of("NtCreateFile")) {
            if (c.name == L":mervak.unfinished-copy") {
                out.push_back(c);
            }
        }
        return out;
    };
    CHECK_EQ(marks().size(), std::size_t(1));
    // Rooted means opened through the copy's handle, so the mark lands on that very file even if
    // its name has come to mean another one.
    CHECK(marks()[0].rooted);
    // FILE_CREATE fails where a stream of that name exists, so a mark is made new and never taken
    // over.
    CHECK_EQ(marks()[0].disposition, static_cast<unsigned long>(FILE_CREATE));
    copy.release(); // left behind, as by a run that ended midway
    // A second unfinished copy without a mark, and a copy of the marked one
    // (which carries its mark along on NTFS: a mark names its own file).
    t.write("d/.bare.mervak-partial", "bare");
    // TRUE makes the copying fail if the target exists, so the second leftover is certain to be a
    // new file with an ID of its own.
    CHECK(::CopyFileW((t.root() / "d/.f.mervak-partial").c_str(),
                      (t.root() / "d/.other.mervak-partial").c_str(), TRUE));
    // Forgets the calls made so far but keeps the stream folder, which is still used below; the
    // next count then belongs to the sweep alone.
    r.clear();
    // The partial name alone does not entitle the sweep to delete. Without a mark the answer is
    // "not ours" and the file stays.
    CHECK(!folder_calls::remove_unfinished_copy_at(d, ".bare.mervak-partial", ec));
    CHECK(ec == not_ours_error());
    CHECK(fsys::exists(t.root() / "d/.bare.mervak-partial"));
    CHECK(!marks().empty()); // looked for
    // The copy of the mark beside the copy of the file: it names another file.
    windows_detail::FileId marked;
    windows_detail::FileId other;
    {
        std::error_code ignored;
        FolderHandle f = folder_calls::open_folder(t.root() / "d", ignored);
        void* a = windows_detail::open_in_folder(f, ".f.mervak-partial", FILE_READ_ATTRIBUTES, 7, 0,
                                                 false, ignored);
        void* b = windows_detail::open_in_folder(f, ".other.mervak-partial", FILE_READ_ATTRIBUTES,
                                                 7, 0, false, ignored);
        // Both handles are checked before use, and both are closed before the sweep, since an open
        // handle can stand in the way of a removal.
        CHECK(a != INVALID_HANDLE_VALUE && b != INVALID_HANDLE_VALUE);
        CHECK(windows_detail::file_id_of(a, marked) && windows_detail::file_id_of(b, other));
        ::CloseHandle(a);
        ::CloseHandle(b);
    }
    // Where the recording keeps a file's mark: volume 5 and low ID 42 give
    // "5-42-mervak.unfinished-copy" in the stream folder.
    const auto side = [&r](const windows_detail::FileId& id) {
        return r.stream_folder / (std::to_wstring(id.volume) + L"-" + std::to_wstring(id.low) +
                                  L"-mervak.unfinished-copy");
    };
    CHECK(fsys::exists(side(marked)));
    // Does by hand what NTFS does when it copies a file with its streams. The second file now has
    // a mark, but its content still names the first.
    fsys::copy_file(side(marked), side(other));
    // So a mark's presence is not enough: it has to name the file it is found on, or a user's own
    // copy of a leftover would be deleted.
    CHECK(!folder_calls::remove_unfinished_copy_at(d, ".other.mervak-partial", ec));
    CHECK(fsys::exists(t.root() / "d/.other.mervak-partial"));
    // The marked one goes.
    CHECK_OK(folder_calls::remove_unfinished_copy_at(d, ".f.mervak-partial", ec), ec);
    // The same call that refused the other two removes this one, so those refusals were not a
    // general failure to remove.
    CHECK(!fsys::exists(t.root() / "d/.f.mervak-partial"));
    // A copy that lands loses its mark.
    WrittenCopy landed = folder_calls::copy_file_at(d, "f", d, ".g.mervak-partial", ec, {});
    CHECK_OK(landed.is_open(), ec);
    // After landing, the file is the user's. Were the mark still there, the sweep below would take
    // "g" for a leftover and delete it.
    CHECK_OK(folder_calls::land_copy_at(landed, "g", ec), ec);
    CHECK(!folder_calls::remove_unfinished_copy_at(d, "g", ec));
    CHECK(fsys::exists(t.root() / "d/g"));
}

WINE_CASE(an_unmarked_leftover_copy_is_never_swept) {
    // Wine keeps no streams, so no copy here carries a mark: every one stays.
    wine_tree::Tree t;
    t.mkdir("d");
    t.write("d/.a.mervak-partial", "left over");
    FolderHandle d = hold(t.root() / "d");
    std::error_code ec;
    // No recording is active here, so the search for the mark gets Wine's own answer; a mark that
    // cannot be found has to read as "not ours".
    CHECK(!folder_calls::remove_unfinished_copy_at(d, ".a.mervak-partial", ec));
    CHECK(ec == not_ours_error());
    // The content is compared as well, so a file that was emptied and kept would not pass.
    CHECK_EQ(wine_tree::read_all(t.root() / "d/.a.mervak-partial"), std::string("left over"));
}

WINE_CASE(the_volume_kind_from_the_file_system) {
    wine_tree::Tree t;
    FolderHandle d = hold(t.root());
    std::error_code ec;
    // Asked before any recording, so this is the real drive's answer. It differs between machines,
    // and only that there is a name can be demanded.
    VolumeKind own;
    CHECK_OK(folder_calls::volume_kind(d, own, ec), ec);
    CHECK(!own.name.empty());
    // The rows separate what follows from the name and what from the flags. Both NTFS rows have
    // stable IDs, but only the one with FILE_NAMED_STREAMS can carry marks; ReFS has stable IDs
    // without the object ID flag; the FAT family has neither.
    const struct {
        const wchar_t* name;
        DWORD flags;
        bool stable, births, marks;
    } rows[] = {
        {L"NTFS", FILE_NAMED_STREAMS | FILE_SUPPORTS_OBJECT_IDS, true, true, true},
        {L"ReFS", FILE_NAMED_STREAMS, true, true, true},
        {L"FAT32", 0, false, true, false},
        {L"exFAT", 0, false, true, false},
        {L"FAT", 0, false, true, false},
        // A share tells its server's file system.
        {L"NTFS", FILE_PERSISTENT_ACLS, true, true, false},
    };
    for (const auto& row : rows) {
        recorded::Recording r;
        r.volume_name = row.name;
        r.volume_flags = row.flags;
        VolumeKind kind;
        // The folder is the same in every row; only the recorded answer about its volume changes,
        // so each difference comes from the name or the flags.
        CHECK_OK(folder_calls::volume_kind(d, kind, ec), ec);
        CHECK_EQ(kind.name, fsys::path(row.name).string());
        CHECK_EQ(kind.stable_ids, row.stable);
        CHECK_EQ(kind.birth_times, row.births);
        CHECK_EQ(kind.marks, row.marks);
    }
}

WINE_CASE(folders_of_one_drive_are_one_volume) {
    wine_tree::Tree t;
    t.mkdir("a");
    t.mkdir("a/duplicates");
    FolderHandle a = hold(t.root() / "a");
    FolderHandle dup = hold(t.root() / "a/duplicates");
    std::error_code ec;
    // Starts as the wrong answer, so a call that reports success without setting it is caught.
    bool same = false;
    CHECK_OK(folder_calls::same_volume(a, dup, same, ec), ec);
    CHECK(same);
}

WINE_CASE(identities_carry_the_whole_file_id) {
    wine_tree::Tree t;
    t.mkdir("d");
    t.write("d/f", "f");
    FolderHandle d = hold(t.root() / "d");
    std::error_code ec;
    Status st;
    CHECK_OK(folder_calls::status_at(d, "f", st, ec), ec);
    FILE_ID_INFO id;
    // Asked of Windows directly, past the code under test. The 7 shares reading, writing and
    // deleting (1 + 2 + 4), so this handle gets in nobody's way.
    HANDLE h = ::CreateFileW((t.root() / "d/f").c_str(), FILE_READ_ATTRIBUTES, 7, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    CHECK(h != INVALID_HANDLE_VALUE);
    const bool told = ::GetFileInformationByHandleEx(h, FileIdInfo, &id, sizeof id);
    ::CloseHandle(h);
    // The handle is closed before the skip, which would otherwise leave it open.
    if (!told) {
        wine_check::skip("this system tells no 128-bit file IDs");
    }
    // The 16-byte ID is split into two 64-bit halves: bytes 0 to 7 are the inode, bytes 8 to 15
    // its high part. Dropping the second half could make two files look like one where the system
    // uses all 128 bits.
    std::uint64_t low = 0;
    std::uint64_t high = 0;
    std::memcpy(&low, id.FileId.Identifier, 8);
    std::memcpy(&high, id.FileId.Identifier + 8, 8);
    CHECK_EQ(st.inode, low);
    CHECK_EQ(st.inode_high, high);
    CHECK_EQ(st.device, std::uint64_t(id.VolumeSerialNumber));
    // A status, a held folder and a lock have to number the same volume alike, or comparing them
    // would find differences that are not there.
    CHECK_EQ(d.device(), st.device);
    auto lock = KernelLock::open_folder(t.root() / "d", ec);
    CHECK(lock);
    CHECK_EQ(lock->identity().device, d.device());
    CHECK_EQ(lock->identity().inode, d.inode());
    CHECK_EQ(lock->identity().inode_high, d.inode_high());
}

WINE_CASE(birth_and_change_times_are_the_files_own) {
    wine_tree::Tree t;
    t.mkdir("d");
    const fsys::path f = t.write("d/f", "f");
    // A write time long before its creation (which Wine cannot set).
    HANDLE h =
        ::CreateFileW(f.c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    CHECK(h != INVALID_HANDLE_VALUE);
    FILETIME written;
    ULARGE_INTEGER ticks;
    // A FILETIME counts 100 ns ticks from 1601. The odd 1234567 ticks add 0.1234567 s, so a status
    // that rounds to whole seconds is found out.
    ticks.QuadPart = 126000000000000000ULL + 1234567ULL; // 2000-04-14, with 100 ns steps
    written.dwLowDateTime = ticks.LowPart;
    written.dwHighDateTime = ticks.HighPart;
    // The two null arguments leave the creation and access times alone, which sets the write time
    // apart from them.
    CHECK(::SetFileTime(h, nullptr, nullptr, &written));
    ::CloseHandle(h);
    // Opened again after the change, so the values compared below are those the system now keeps.
    h = ::CreateFileW(f.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING, 0, nullptr);
    FILE_BASIC_INFO basic;
    CHECK(::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic));
    ::CloseHandle(h);
    // 116444736000000000 is the number of ticks from 1601 to 1970. What is left, times 100, is
    // nanoseconds of Unix time: one tick past that start gives 100.
    const auto unix_ns = [](const LARGE_INTEGER& at) {
        return (at.QuadPart - 116444736000000000LL) * 100;
    };
    FolderHandle d = hold(t.root() / "d");
    std::error_code ec;
    Status held;
    Status by_path;
    CHECK_OK(folder_calls::status_at(d, "f", held, ec), ec);
    CHECK_OK(native_file_system().status(f, true, by_path, ec), ec);
    // The held folder and the path reach the file by different calls and have to give the same
    // times.
    for (const Status& st : {held, by_path}) {
        CHECK_EQ(st.birth_ns, unix_ns(basic.CreationTime));
        CHECK_EQ(st.ctime_ns, unix_ns(basic.ChangeTime));
        CHECK(st.birth_ns != static_cast<std::int64_t>(st.mtime * 1e9));
    }
    // 12600000000.1234567 s from 1601 less 11644473600 s gives 955526400.1234567 s of Unix time.
    // The comparison of doubles is exact, so the order of the arithmetic matters.
    CHECK_EQ(held.mtime, (126000000000000000.0 + 1234567.0) / 1e7 - 11644473600.0);
    // A creation time of its own (Windows keeps one; Wine may tell the write
    // time): the birth time is that, to the 100 ns.
    recorded::Recording r;
    r.born_at = 130000000000000000LL + 7654321LL; // 2012-12-15
    // First by the held folder, then by the path.
    for (const bool by_path : {false, true}) {
        Status st;
        CHECK_OK(by_path ? native_file_system().status(f, false, st, ec)
                         : folder_calls::status_at(d, "f", st, ec),
                 ec);
        // 130000000007654321 ticks less the 1970 offset leave 13555264007654321, times 100 is
        // 1355526400765432100 ns. A double could not hold that exactly, so the birth time has to
        // stay an integer all the way.
        CHECK_EQ(st.birth_ns, (r.born_at - 116444736000000000LL) * 100);
        // The recorded creation time must not leak into the write time.
        CHECK_EQ(st.mtime, held.mtime);
    }
}

// --- the lock faults -----------------------------------------------------------------

WINE_CASE(each_folder_has_a_lock_of_its_own) {
    wine_tree::Tree t;
    std::error_code ec;
    auto a = KernelLock::open_folder(t.mkdir("a"), ec);
    auto b = KernelLock::open_folder(t.mkdir("b"), ec);
    CHECK(a && b);
    // The identity tells whether two locks are on one folder, so two folders must never share one.
    CHECK(!(a->identity() == b->identity()));
    CHECK_EQ(a->lock(LockMode::Exclusive, ec), KernelLock::Result::Taken);
    CHECK_EQ(b->lock(LockMode::Exclusive, ec), KernelLock::Result::Taken);
    // A lock belongs to the handle that took it, so a second one in the same process is kept out
    // just as another process would be.
    auto a_again = KernelLock::open_folder(t.root() / "a", ec);
    CHECK_EQ(a_again->lock(LockMode::Shared, ec), KernelLock::Result::Busy);
}

WINE_CASE(a_shared_lock_becomes_exclusive_and_keeps_others_out) {
    wine_tree::Tree t;
    const fsys::path f = t.mkdir("f");
    std::error_code ec;
    auto a = KernelLock::open_folder(f, ec);
    auto b = KernelLock::open_folder(f, ec);
    CHECK(a && b);
    CHECK_EQ(a->lock(LockMode::Shared, ec), KernelLock::Result::Taken);
    // The same object asks again, and its own shared lock must not stand in its way.
    CHECK_EQ(a->lock(LockMode::Exclusive, ec), KernelLock::Result::Taken);
    CHECK(a->mode() == LockMode::Exclusive);
    CHECK_EQ(b->lock(LockMode::Shared, ec), KernelLock::Result::Busy);
    // Destroying the object lets its lock go. Were it still held, the next request would be Busy
    // like the one before.
    a.reset();
    CHECK_EQ(b->lock(LockMode::Exclusive, ec), KernelLock::Result::Taken);
}

WINE_CASE(an_exclusive_lock_stays_exclusive_when_asked_for_shared) {
    wine_tree::Tree t;
    const fsys::path f = t.mkdir("f");
    std::error_code ec;
    auto a = KernelLock::open_folder(f, ec);
    auto b = KernelLock::open_folder(f, ec);
    CHECK(a && b);
    CHECK_EQ(a->lock(LockMode::Exclusive, ec), KernelLock::Result::Taken);
    // Taken here means "what you hold is enough": asking for less does not weaken the lock, as the
    // mode and the other object's Busy show.
    CHECK_EQ(a->lock(LockMode::Shared, ec), KernelLock::Result::Taken);
    CHECK(a->mode() == LockMode::Exclusive);
    CHECK_EQ(b->lock(LockMode::Shared, ec), KernelLock::Result::Busy);
}

WINE_CASE(a_lock_is_let_go_of_before_its_file_is_closed) {
    wine_tree::Tree t;
    std::error_code ec;
    recorded::Recording r;
    {
        // The lock lives in this inner block, so its release and the closing of its handle are
        // recorded before the calls are read.
        auto a = KernelLock::open_folder(t.mkdir("f"), ec);
        CHECK(a);
        CHECK_EQ(a->lock(LockMode::Shared, ec), KernelLock::Result::Taken);
        CHECK_EQ(a->lock(LockMode::Exclusive, ec), KernelLock::Result::Taken);
    }
    const auto locks = r.of("LockFileEx");
    // One lock call for each request; this also makes both indexes below valid.
    CHECK_EQ(locks.size(), std::size_t(2));
    CHECK((locks[0].options & LOCKFILE_EXCLUSIVE_LOCK) == 0);
    CHECK((locks[1].options & LOCKFILE_EXCLUSIVE_LOCK) != 0);
    // With this flag the call returns at once where another holds the lock, so a run can report
    // Busy instead of hanging.
    CHECK((locks[1].options & LOCKFILE_FAIL_IMMEDIATELY) != 0);
    // In order: lock, let go, lock, let go, close.
    std::vector<std::string> order;
    for (const recorded::Call& c : r.calls()) {
        // Other handles are opened and closed in the same recording; only the lock's own is
        // followed.
        if (c.handle == locks[0].handle &&
            (c.what == "LockFileEx" || c.what == "UnlockFileEx" || c.what == "CloseHandle")) {
            order.push_back(c.what);
        }
    }
    // LockFileEx refuses an exclusive lock over a range already locked, even through the same
    // handle, so the shared one goes first. Between the two nothing is held. The last unlock comes
    // before the close because Windows may free a closed handle's locks only later.
    const std::vector<std::string> expected{"LockFileEx", "UnlockFileEx", "LockFileEx",
                                            "UnlockFileEx", "CloseHandle"};
    CHECK(order == expected);
}

// --- lock paths ----------------------------------------------------------------------

WINE_CASE(a_final_path_past_the_old_limit_comes_whole) {
    wine_tree::Tree t;
    fsys::path rel;
    // Eight names of 40 letters and seven separators make 327 characters, past MAX_PATH (260)
    // before the tree's own path is added.
    for (int i = 0; i < 8; ++i) {
        rel /= std::string(40, static_cast<char>('a' + i));
    }
    std::error_code ec;
    const fsys::path deep = t.root() / rel;
    CHECK_OK(native_file_system().create_directories(deep, ec), ec);
    const fsys::path resolved = resolved_lock_path(deep, ec);
    CHECK_OK(!resolved.empty(), ec);
    CHECK(resolved.native().size() > MAX_PATH);
    CHECK_EQ(resolved.filename(), deep.filename());
    // The resolved root, one separator and the 327 characters: a path cut short anywhere fails
    // this, even if its last name were right.
    CHECK_EQ(resolved.native().size(),
             resolved_lock_path(t.root(), ec).native().size() + rel.native().size() + 1);
    auto a = KernelLock::open_folder(resolved, ec);
    auto b = KernelLock::open_folder(deep, ec);
    CHECK(a && b);
    // The resolved path and the one it came from have to lead to the same folder, or a run would
    // lock something else.
    CHECK(a->identity() == b->identity());
    // As Windows answers: the length needed first, then the whole path.
    recorded::Recording r;
    r.final_paths_as_windows = true;
    // Run with the recording's Windows-like answers and compared with the result without them, so
    // both ways of answering give one path.
    CHECK_EQ(resolved_lock_path(deep, ec), resolved);
    CHECK(r.of("GetFinalPathNameByHandleW").size() >= 2);
}

WINE_CASE(lock_paths_fall_back_to_other_forms) {
    wine_tree::Tree t;
    const fsys::path f = t.mkdir("f");
    std::error_code ec;
    // The answer with nothing failing, which the fallbacks below have to reach by other ways.
    const fsys::path plain = resolved_lock_path(f, ec);
    CHECK_OK(!plain.empty(), ec);
    {
        // The normalized name fails (a parent this user cannot read): the opened one.
        recorded::Recording r;
        // FILE_NAME_NORMALIZED is zero and cannot be tested for, so a request for it is known by
        // the missing FILE_NAME_OPENED bit.
        r.final_path_fails = [](DWORD form) { return (form & FILE_NAME_OPENED) == 0; };
        CHECK_EQ(resolved_lock_path(f, ec), plain);
    }
    {
        // No drive letter's form (a volume without one): the volume's GUID form,
        // whose chain ends at the volume's root.
        recorded::Recording r;
        // The same holds for VOLUME_NAME_DOS, the drive letter's form: it is zero, so each request
        // without the GUID bit fails.
        r.final_path_fails = [](DWORD form) { return (form & VOLUME_NAME_GUID) == 0; };
        const fsys::path guid = resolved_lock_path(f, ec);
        CHECK_OK(!guid.empty(), ec);
        CHECK(guid.native().starts_with(recorded::MADE_UP_VOLUME));
        const auto above =
            path_roots::folders_above(std::wstring_view(guid.native()), path_roots::Style::Windows);
        CHECK(!above.empty());
        // The chain runs from the nearest folder outwards, so its last entry is the volume's root.
        // That keeps its closing backslash, without which the name would mean the volume and not
        // its root folder.
        CHECK_EQ(above.back(), std::wstring(recorded::MADE_UP_VOLUME) + L"\\");
    }
    {
        recorded::Recording r;
        // No form at all (Wine past MAX_PATH): the folder's name within its
        // volume, on the root it was reached by, once that opens the same folder.
        r.final_path_fails = [](DWORD) { return true; };
        // With no form left the result still equals the ordinary one, so a lock taken either way
        // is on the same folder.
        CHECK_EQ(resolved_lock_path(f, ec), plain);
        // The last fallback must not make up a path: a folder that does not exist still gives an
        // empty one.
        CHECK(resolved_lock_path(t.root() / "none", ec).empty());
    }
}

WINE_CASE(folders_on_shares_and_mapped_drives_are_locked_to_their_root) {
    // The prefix maps M: and the share \\localhost\mervak to one folder
    // (run_on_wine setup).
    const fsys::path forms[] = {L"M:\\", L"\\\\localhost\\mervak\\",
                                L"\\\\?\\UNC\\localhost\\mervak\\"};
    std::error_code ec;
    // All three forms are tried before anything is written, so a prefix without the mapping skips
    // the case with nothing to clean up.
    for (const fsys::path& root : forms) {
        if (::GetFileAttributesW(root.c_str()) == INVALID_FILE_ATTRIBUTES) {
            wine_check::skip("the prefix maps no " + root.string());
        }
    }
    // The share outlasts the test run, so process number and tick count keep this run's folder
    // apart from one that another run left.
    const std::wstring stamp =
        std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64());
    for (const fsys::path& root : forms) {
        const fsys::path run = root / (L"run-" + stamp) / L"photos";
        CHECK_OK(native_file_system().create_directories(run / L"a", ec), ec);
        CHECK_OK(native_file_system().write_new_file(run / L"a\\one.jpg", "1", 1, ec) ==
                     CreateResult::Created,
                 ec);
        CHECK(path_roots::is_absolute(std::wstring_view(run.native()), path_roots::Style::Windows));
        // The run's locks: its folder exclusive, every folder above shared, up
        // to the share's or the drive's root and no further.
        const fsys::path resolved = resolved_lock_path(run, ec);
        CHECK_OK(!resolved.empty(), ec);
        auto own = KernelLock::open_folder(resolved, ec);
        CHECK_OK(own != nullptr, ec);
        CHECK_EQ(own->lock(LockMode::Exclusive, ec), KernelLock::Result::Taken);
        const auto above = path_roots::folders_above(std::wstring_view(resolved.native()),
                                                     path_roots::Style::Windows);
        // For M:\run-<stamp>\photos these are M:\run-<stamp> and M:\. A third entry would mean the
        // chain had gone past the share's or the drive's root.
        CHECK_EQ(above.size(), std::size_t(2));
        // Keeps the locks alive beyond the loop; each would be let go at the end of its turn
        // otherwise.
        std::vector<std::unique_ptr<KernelLock>> shared;
        for (const std::wstring& folder : above) {
            auto lock = KernelLock::open_folder(folder, ec);
            CHECK_OK(lock != nullptr, ec);
            CHECK_EQ(lock->lock(LockMode::Shared, ec), KernelLock::Result::Taken);
            shared.push_back(std::move(lock));
        }
        // A second run in the same folder meets the first.
        auto second = KernelLock::open_folder(run, ec);
        // Opened by the path as given, not the resolved one, and it still meets the first run's
        // lock.
        CHECK_EQ(second->lock(LockMode::Shared, ec), KernelLock::Result::Busy);
        // Moved aside and back through the held folders, as a move run and
        // its revert do.
        FolderHandle top = hold(run);
        CHECK_OK(folder_calls::make_folder_at(top, "duplicates", ec), ec);
        FolderHandle a = folder_calls::open_folder_at(top, "a", ec);
        // From here on the files are named only relative to these held folders, so the moves do
        // not look up the path again.
        FolderHandle dups = folder_calls::open_folder_at(top, "duplicates", ec);
        CHECK(a.is_open() && dups.is_open());
        CHECK_OK(folder_calls::make_folder_at(dups, "a", ec), ec);
        FolderHandle dups_a = folder_calls::open_folder_at(dups, "a", ec);
        Status before;
        CHECK_OK(folder_calls::status_at(a, "one.jpg", before, ec), ec);
        CHECK_OK(folder_calls::rename_at(a, "one.jpg", dups_a, "one.jpg", ec), ec);
        Status moved;
        CHECK_OK(folder_calls::status_at(dups_a, "one.jpg", moved, ec), ec);
        // The same inode shows that the file itself was moved and not copied and deleted.
        CHECK_EQ(moved.inode, before.inode);
        CHECK_OK(folder_calls::rename_at(dups_a, "one.jpg", a, "one.jpg", ec), ec);
        // On Windows a deleted folder can stay until its last handle is closed, and its parent
        // would then not be empty. So each folder's handle is closed before the folder is removed,
        // the inner one first.
        dups_a.close();
        CHECK_OK(folder_calls::remove_folder_at(dups, "a", ec), ec);
        dups.close();
        CHECK_OK(folder_calls::remove_folder_at(top, "duplicates", ec), ec);
        CHECK_EQ(wine_tree::read_all(run / L"a\\one.jpg"), std::string("1"));
        // Every handle and lock goes before the tree is removed, or the removal would meet folders
        // still in use.
        a.close();
        top.close();
        second.reset();
        own.reset();
        shared.clear();
        // Clearing up is no part of what is tested, so a failure here is passed over.
        std::error_code ignored;
        fsys::remove_all(root / (L"run-" + stamp), ignored);
    }
}

WINE_CASE(a_folder_lock_takes_whole_paths_only) {
    // A folder named relative to the current one (or to a drive's) is refused,
    // even where one is there: the lock must name what the run resolved.
    wine_tree::Tree t;
    t.mkdir("f");
    wchar_t before[MAX_PATH + 1];
    ::GetCurrentDirectoryW(MAX_PATH + 1, before);
    // The current folder belongs to the whole process. It is put back before the first check on
    // the results, so a failed check does not leave later cases in this tree.
    CHECK(::SetCurrentDirectoryW(t.root().c_str()));
    std::error_code ec;
    const bool relative = KernelLock::open_folder("f", ec) != nullptr;
    // Kept aside because the next open writes to the same error variable.
    const std::error_code relative_ec = ec;
    // "C:" and "f" give "C:f", a name relative to the current folder of drive C:. It has a drive
    // but is no whole path.
    const std::wstring drive_relative = t.root().native().substr(0, 2) + L"f";
    const bool on_drive = KernelLock::open_folder(drive_relative, ec) != nullptr;
    ::SetCurrentDirectoryW(before);
    CHECK(!relative);
    CHECK(relative_ec == std::errc::invalid_argument);
    CHECK(!on_drive);
    // The same folder by its whole path is accepted, so the refusals came from the form of the
    // name.
    CHECK(KernelLock::open_folder(t.root() / "f", ec) != nullptr);
}

namespace {

// The device path a storage query opens for `file`'s drive ("\\.\C:").
std::wstring device_of(const fsys::path& file) {
    // No backslash after the colon: with one the name would mean the drive's root folder and not
    // the device.
    return L"\\\\.\\" + file.native().substr(0, 2);
}

// Every device the recording opened for a query was closed again.
void check_devices_closed(const recorded::Recording& r) {
    // Goes by the queries, so it says nothing where none was made; the case that uses it first
    // makes sure of exactly one.
    for (const recorded::Call& ask : r.of("DeviceIoControl")) {
        bool closed = false;
        for (const recorded::Call& c : r.of("CloseHandle")) {
            closed = closed || c.handle == ask.handle;
        }
        CHECK(closed);
    }
}

} // namespace

WINE_CASE(a_device_is_solid_state_only_where_it_says_it_has_no_seek_penalty) {
    // The kind of a file's device, asked of the volume's device with no access:
    // only an answer that says it has no seek penalty makes it solid-state; a
    // penalty, a refusal (a USB bridge that passes no such query on) or an
    // answer too short to say anything reads as a disk that seeks.
    wine_tree::Tree t;
    const fsys::path file = t.write("a.jpg", "photo");
    using Answer = recorded::Recording::SeekPenalty;
    struct Row {
        const char* name;
        Answer answer;
        StorageKind kind;
    };
    // Left as it is, an answer succeeds in full and reports no penalty; each of the others changes
    // what sets it apart.
    Answer ssd;
    Answer disk;
    disk.incurs = true;
    Answer bridge;
    bridge.answers = false;
    Answer other_refusal;
    other_refusal.answers = false;
    other_refusal.error = ERROR_NOT_SUPPORTED;
    Answer short_answer;
    // Four bytes hold the version, but the penalty flag comes after the version and the size, at
    // byte 8. Code that does not look at the returned length would read "no penalty" from bytes
    // nobody wrote.
    short_answer.size = sizeof(DWORD); // its version alone
    const Row rows[] = {
        {"a solid-state drive", ssd, StorageKind::SolidState},
        {"a spinning disk", disk, StorageKind::Seeking},
        {"a USB bridge that refuses the query", bridge, StorageKind::Seeking},
        {"a device that does not support it", other_refusal, StorageKind::Seeking},
        {"an answer too short to tell", short_answer, StorageKind::Seeking},
    };
    for (const Row& row : rows) {
        recorded::Recording r;
        r.seek_penalty = row.answer;
        // The device number is 0 in each row, so the kind can only have come from the path's
        // drive.
        const StorageKind kind = storage_kind_of_device(0, file);
        if (kind != row.kind) {
            wine_check::fail(__FILE__, __LINE__,
                             std::string(row.name) + ": the kind is " +
                                 std::to_string(static_cast<int>(kind)));
        }
        const auto opens = r.of("CreateFileW");
        CHECK_EQ(opens.size(), std::size_t(1));
        CHECK(opens[0].name == device_of(file));
        // No access is asked for, which is enough for this query and spares the user administrator
        // rights; asking to read the device would be refused to most users.
        CHECK_EQ(opens[0].access, 0ul);
        CHECK_EQ(opens[0].disposition, static_cast<unsigned long>(OPEN_EXISTING));
        const auto asks = r.of("DeviceIoControl");
        // One query and no second try, after a refusal too.
        CHECK_EQ(asks.size(), std::size_t(1));
        CHECK_EQ(asks[0].code, static_cast<unsigned long>(IOCTL_STORAGE_QUERY_PROPERTY));
        CHECK_EQ(asks[0].property, static_cast<unsigned long>(StorageDeviceSeekPenaltyProperty));
        CHECK_EQ(asks[0].query, static_cast<unsigned long>(PropertyStandardQuery));
        check_devices_closed(r);
    }
}

WINE_CASE(a_share_or_a_device_that_cannot_be_asked_is_a_disk_that_seeks) {
    // Where the device would say "no seek penalty" if asked: a file on a share
    // (no drive to ask: nothing is opened), a device that refuses to open, and
    // a drive that is not there all read as a disk that seeks.
    wine_tree::Tree t;
    const fsys::path file = t.write("a.jpg", "photo");
    {
        // The counterpart to the rest: this file, asked with nothing in the way, is solid-state,
        // so each Seeking below comes from the device not being reached.
        recorded::Recording r;
        r.seek_penalty = recorded::Recording::SeekPenalty{};
        CHECK(storage_kind_of_device(0, file) == StorageKind::SolidState);
    }
    const fsys::path shares[] = {L"\\\\localhost\\mervak\\a.jpg",
                                 L"\\\\?\\UNC\\localhost\\mervak\\a.jpg"};
    for (const fsys::path& on_share : shares) {
        recorded::Recording r;
        r.seek_penalty = recorded::Recording::SeekPenalty{};
        r.share_volume_paths_as_windows = true;
        CHECK(storage_kind_of_device(0, on_share) == StorageKind::Seeking);
        // The volume's path is asked for once, and its answer is enough to stop before any device
        // is opened.
        CHECK_EQ(r.of("GetVolumePathNameW").size(), std::size_t(1));
        CHECK(r.of("CreateFileW").empty());
        CHECK(r.of("DeviceIoControl").empty());
    }
    {
        recorded::Recording r;
        r.seek_penalty = recorded::Recording::SeekPenalty{};
        // Only the opening of this one device is refused; the file itself is not touched.
        r.denied = {device_of(file)};
        CHECK(storage_kind_of_device(0, file) == StorageKind::Seeking);
        // The open was tried once and, having failed, was not followed by a query on an invalid
        // handle.
        CHECK_EQ(r.of("CreateFileW").size(), std::size_t(1));
        CHECK(r.of("DeviceIoControl").empty());
    }
    {
        recorded::Recording r;
        r.seek_penalty = recorded::Recording::SeekPenalty{};
        // How it finds out that the drive is missing is left open; only that no query was sent is
        // checked.
        CHECK(storage_kind_of_device(0, L"Q:\\none\\a.jpg") == StorageKind::Seeking);
        CHECK(r.of("DeviceIoControl").empty());
    }
}

WINE_CASE(a_file_lies_where_its_first_extent_begins) {
    // Where a file's content lies is its first extent's cluster, as NTFS tells
    // it: with more extents than asked for too (ERROR_MORE_DATA); none for a
    // file without clusters (kept in its record), a first run without any (a
    // sparse file's hole) or a file system that keeps none. The files then
    // order by it.
    wine_tree::Tree t;
    recorded::Recording r;
    // Each entry gives the first extent's cluster, the number of extents and whether the query is
    // refused. A cluster of -1 is how NTFS reports a hole, and it must not be taken for a very
    // large place.
    r.extents[L"far.jpg"] = {3000, 1, false};
    r.extents[L"near.jpg"] = {100, 3, false};
    r.extents[L"middle.jpg"] = {2000, 40, false};
    r.extents[L"resident.txt"] = {0, 0, false};
    r.extents[L"hole.bin"] = {-1, 2, false};
    r.extents[L"refused.jpg"] = {0, 1, true};
    // Writes the file, opens it and asks for its place. The recording answers by file name, so the
    // real content does not matter.
    auto place_of = [&](const char* name) {
        InputFile in(t.write(name, "some content"));
        const std::optional<std::uint64_t> place = content_location(in.native_handle());
        const auto asks = r.of("DeviceIoControl");
        CHECK(!asks.empty());
        // The recording gathers the queries of all files, so the last one is this file's.
        CHECK_EQ(asks.back().code, static_cast<unsigned long>(FSCTL_GET_RETRIEVAL_POINTERS));
        // The question goes to the handle already open for reading; the file is not opened a
        // second time.
        CHECK(asks.back().handle == reinterpret_cast<HANDLE>(in.native_handle()));
        return place;
    };
    CHECK(place_of("far.jpg") == std::optional<std::uint64_t>(3000));
    CHECK(place_of("near.jpg") == std::optional<std::uint64_t>(100));
    CHECK(place_of("middle.jpg") == std::optional<std::uint64_t>(2000));
    // Three reasons for having no place, and each gives an empty result, never cluster 0, which
    // would sort such a file first.
    CHECK(!place_of("resident.txt"));
    CHECK(!place_of("hole.bin"));
    CHECK(!place_of("refused.jpg"));
    // The place comes first in the pair, so sorting goes by cluster: 100, 2000, 3000. The names
    // sort as far, middle, near, so an order by name would be noticed.
    std::vector<std::pair<std::uint64_t, std::string>> order;
    for (const char* name : {"far.jpg", "near.jpg", "middle.jpg"}) {
        order.emplace_back(*place_of(name), name);
    }
    std::sort(order.begin(), order.end());
    CHECK(order[0].second == "near.jpg" && order[1].second == "middle.jpg" &&
          order[2].second == "far.jpg");
    // Wine's own answer for a file it was not told of: a place or none, no failure.
    InputFile own(t.write("own.jpg", "x"));
    (void)content_location(own.native_handle());
}
