// The Windows side of the platform layer, run: held folders, the path calls,
// reading, appending, kernel locks and the SHA-256 lanes, on real files in a
// fresh temporary folder. Built with mingw-w64 and run under Wine (or Windows).
//
//   platform_on_wine.exe [-x] [A,B,...]      the cases whose name holds one of A, B, ...
//                                            (with -x: none of them)
//   platform_on_wine.exe hold-lock DIR MODE  takes the lock, prints "held", waits
//   platform_on_wine.exe try-lock DIR MODE   prints and exits 0 taken, 1 busy, 2 else
//   platform_on_wine.exe copy-until-killed DIR   copies DIR\src, says "copying", waits
//   platform_on_wine.exe check-killed-copy DIR   checks what the killed copy left

#include "recorded_calls.h"
#include "wine_check.h"
#include "wine_tree.h"

#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/input_file.h"
#include "platform/kernel_lock.h"
#include "platform/read_area.h"
#include "platform/reparse_tags.h"
#include "utils/sha256_lanes.h"

#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

using namespace mervak;
using namespace mervak::platform;
namespace fsys = std::filesystem;

namespace {

// Wine's ntdll says so; Windows has no such export.
const char* wine_version() {
    using Getter = const char* (*)();
    // GetModuleHandleW adds no reference to the module, so nothing has to be freed here. A null
    // from either lookup ends as a null version, which the callers read as running on Windows.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    FARPROC f = ntdll ? ::GetProcAddress(ntdll, "wine_get_version") : nullptr;
    // The cast goes by way of void* because compilers such as GCC can warn about a direct cast
    // from FARPROC to a function type of another signature.
    return f ? reinterpret_cast<Getter>(reinterpret_cast<void*>(f))() : nullptr;
}

// Does nothing where wine_version() is null, so on Windows the rest of the case runs. Call it
// before the case makes or checks anything that Wine lacks.
void skip_under_wine(const char* why) {
    if (const char* v = wine_version()) {
        wine_check::skip(std::string("Wine ") + v + " " + why);
    }
}

using wine_tree::read_all;
using wine_tree::Tree;

// Opens the folder and fails the case when that does not work, so callers use the handle without a
// check of their own. The reported line is the one in this helper, so the path in the message is
// what tells one call from another.
FolderHandle held(const fsys::path& p) {
    std::error_code ec;
    FolderHandle h = folder_calls::open_folder(p, ec);
    if (!h.is_open()) {
        wine_check::fail(__FILE__, __LINE__, "cannot hold " + p.string() + ": " + ec.message());
    }
    return h;
}

// Reads the status of a name below a held folder and fails the case if there is none. Use
// missing_at() where the name is expected to be gone.
Status status_of(const FolderHandle& dir, const fsys::path& name) {
    Status st;
    std::error_code ec;
    if (!folder_calls::status_at(dir, name, st, ec)) {
        wine_check::fail(__FILE__, __LINE__, "no status of " + name.string() + ": " + ec.message());
    }
    return st;
}

// True just when the status call fails and the error is one of the missing-path kind. Any other
// failure, such as a refused access, gives false, so a check for a vanished name cannot pass for
// the wrong reason.
bool missing_at(const FolderHandle& dir, const fsys::path& name) {
    Status st;
    std::error_code ec;
    return !folder_calls::status_at(dir, name, st, ec) && is_missing_path_error(ec);
}

} // namespace

// --- renames through held folders -------------------------------------------------------

WINE_CASE(rename_to_a_free_name_keeps_the_file) {
    Tree t;
    t.write("a.txt", "alpha");
    FolderHandle dir = held(t.root());
    // The identity is taken before the rename, since the old name has no status afterwards. Equal
    // inode and device then show that the file itself moved; comparing the bytes alone would also
    // pass for a copy followed by a delete.
    const Status before = status_of(dir, "a.txt");
    std::error_code ec;
    CHECK_OK(folder_calls::rename_at(dir, "a.txt", dir, "b.txt", ec), ec);
    CHECK(missing_at(dir, "a.txt"));
    const Status after = status_of(dir, "b.txt");
    CHECK_EQ(after.inode, before.inode);
    CHECK_EQ(after.device, before.device);
    CHECK_EQ(read_all(t.root() / "b.txt"), std::string("alpha"));
}

WINE_CASE(rename_onto_a_taken_name_changes_nothing) {
    // Both kinds of obstacle are tried, a file and a folder with something in it. Each round has a
    // fresh tree, so neither can see what the other left.
    for (const bool by_folder : {false, true}) {
        Tree t;
        t.write("a.txt", "alpha");
        if (by_folder) {
            t.mkdir("b.txt");
            t.write("b.txt/inside", "kept");
        } else {
            t.write("b.txt", "beta");
        }
        FolderHandle dir = held(t.root());
        // Kept so that the later check can tell the old entry from a new one under the same name:
        // a replaced b.txt would have another inode.
        const Status taken = status_of(dir, "b.txt");
        std::error_code ec;
        CHECK(!folder_calls::rename_at(dir, "a.txt", dir, "b.txt", ec));
        CHECK(is_exists_error(ec));
        CHECK_EQ(read_all(t.root() / "a.txt"), std::string("alpha"));
        CHECK_EQ(status_of(dir, "b.txt").inode, taken.inode);
        CHECK_EQ(read_all(t.root() / (by_folder ? "b.txt/inside" : "b.txt")),
                 std::string(by_folder ? "kept" : "beta"));
    }
}

WINE_CASE(rename_of_a_folder_onto_a_taken_name_changes_nothing) {
    Tree t;
    t.mkdir("d");
    t.write("d/x", "x");
    t.mkdir("e");
    FolderHandle dir = held(t.root());
    std::error_code ec;
    // The target is an empty folder on purpose. A POSIX rename would replace an empty folder
    // without a word, and here that has to be refused like any other taken name.
    CHECK(!folder_calls::rename_at(dir, "d", dir, "e", ec));
    CHECK(is_exists_error(ec));
    CHECK_EQ(read_all(t.root() / "d/x"), std::string("x"));
    // The same source moves to a free name at once, which shows that the refusal came from the
    // taken name and not from the folder or its contents.
    CHECK_OK(folder_calls::rename_at(dir, "d", dir, "f", ec), ec);
    CHECK_EQ(read_all(t.root() / "f/x"), std::string("x"));
}

WINE_CASE(rename_across_held_folders) {
    Tree t;
    t.mkdir("from");
    t.mkdir("to");
    t.write("from/a", "alpha");
    FolderHandle from = held(t.root() / "from");
    FolderHandle to = held(t.root() / "to");
    const Status before = status_of(from, "a");
    std::error_code ec;
    CHECK_OK(folder_calls::rename_at(from, "a", to, "a", ec), ec);
    CHECK(missing_at(from, "a"));
    // Source and target are named through two different handles, and the unchanged inode shows a
    // move between the folders rather than a copy.
    CHECK_EQ(status_of(to, "a").inode, before.inode);
    // Back again onto a name taken meanwhile: refused.
    t.write("from/a", "new");
    CHECK(!folder_calls::rename_at(to, "a", from, "a", ec));
    CHECK(is_exists_error(ec));
    CHECK_EQ(read_all(t.root() / "from/a"), std::string("new"));
    CHECK_EQ(read_all(t.root() / "to/a"), std::string("alpha"));
}

WINE_CASE(rename_of_non_ascii_names) {
    Tree t;
    const fsys::path from = fsys::path(u8"Ünïcødé ✓ 日本.txt");
    // The emoji lies outside the basic plane: four bytes in UTF-8 and a surrogate pair in UTF-16.
    // A conversion that handles one UTF-16 unit at a time would spoil this name while the other
    // one still passed.
    const fsys::path to = fsys::path(u8"é—名前 \U0001F600.txt");
    t.write(from, "u");
    FolderHandle dir = held(t.root());
    std::error_code ec;
    CHECK_OK(folder_calls::rename_at(dir, from, dir, to, ec), ec);
    CHECK(missing_at(dir, from));
    CHECK_EQ(read_all(t.root() / to), std::string("u"));
    bool listed = false;
    for (const DirEntry& e : folder_calls::list_folder(dir)) {
        // DirEntry::name holds UTF-8 in plain chars while u8string() yields char8_t, hence the
        // cast. The temporary string lives until the end of the whole expression, so its pointer
        // stays valid for the comparison.
        listed =
            listed || e.name == std::string(reinterpret_cast<const char*>(to.u8string().c_str()));
    }
    CHECK(listed);
}

WINE_CASE(rename_refuses_names_that_are_no_single_name) {
    Tree t;
    t.mkdir("sub");
    t.write("a", "alpha");
    FolderHandle dir = held(t.root());
    // None of these is one plain name: two hold a separator, two mean the parent or the folder
    // itself, one is empty, and "c:a" can be read as a path on drive c or as a stream of a file c.
    // Let through, some of them would move the file out of the held folder.
    for (const char* bad : {"sub\\a", "sub/a", "..", ".", "", "c:a"}) {
        std::error_code ec;
        // The error code is new in each round, so the check below it proves that this very refusal
        // set an error and did not just return false.
        CHECK(!folder_calls::rename_at(dir, "a", dir, bad, ec));
        CHECK(ec);
    }
    CHECK_EQ(read_all(t.root() / "a"), std::string("alpha"));
}

WINE_CASE(rename_through_the_written_handle) {
    Tree t;
    t.mkdir("out");
    FolderHandle out = held(t.root() / "out");
    // DELETE access is what Windows asks for to rename a file through its handle. The share mode
    // is 0, so a second open for a rename by name would be refused, and the file has to be renamed
    // through this same handle.
    HANDLE h = ::CreateFileW((t.root() / "out" / ".x.mervak-partial").c_str(),
                             GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, 0, nullptr);
    CHECK(h != INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(h, "data", 4, &written, nullptr);
    t.write("out/taken", "t");
    std::error_code ec;
    // The taken name comes first and the free one second on the same handle: a refused rename must
    // leave the handle usable for another try.
    CHECK(
        !windows_detail::rename_handle_into(h, reinterpret_cast<void*>(out.native()), "taken", ec));
    CHECK(is_exists_error(ec));
    CHECK_OK(windows_detail::rename_handle_into(h, reinterpret_cast<void*>(out.native()), "x", ec),
             ec);
    ::CloseHandle(h);
    // The contents can be read only now, because the handle shared nothing with other opens while
    // it was open.
    CHECK_EQ(read_all(t.root() / "out/x"), std::string("data"));
    CHECK_EQ(read_all(t.root() / "out/taken"), std::string("t"));
}

WINE_CASE(file_system_renames_never_replace) {
    Tree t;
    t.write("a", "alpha");
    t.write("b", "beta");
    FolderHandle dir = held(t.root());
    std::error_code ec;
    // The same rule asked of native_file_system() instead of folder_calls. The cases above call
    // folder_calls directly and would not notice if the rule were lost on the way there.
    CHECK(!native_file_system().rename_at(dir, "a", dir, "b", ec));
    CHECK(is_exists_error(ec));
    CHECK_OK(native_file_system().rename_at(dir, "a", dir, "c", ec), ec);
    CHECK_EQ(read_all(t.root() / "c"), std::string("alpha"));
    CHECK_EQ(read_all(t.root() / "b"), std::string("beta"));
}

// --- opens relative to held folders ---------------------------------------------------

WINE_CASE(relative_opens_and_refusals) {
    Tree t;
    t.mkdir("a/b/c");
    t.write("a/file", "f");
    FolderHandle root = held(t.root());
    std::error_code ec;
    // Unlike the names given to rename_at(), a path for this call may run through several folders,
    // as long as it stays below the handle it starts from.
    FolderHandle c = folder_calls::open_folder_at(root, "a/b/c", ec);
    CHECK_OK(c.is_open(), ec);
    CHECK_EQ(c.shown_path(), t.root() / "a/b/c");
    Status st;
    CHECK_OK(folder_calls::folder_status(c, st, ec), ec);
    CHECK(st.type == EntryType::Directory);
    // The inode kept in the handle and the one read by the status call must agree, since either
    // may be used to tell whether two folders are the same.
    CHECK_EQ(st.inode, c.inode());

    FolderHandle f = folder_calls::open_folder_at(root, "a/file", ec);
    CHECK(!f.is_open());
    CHECK(is_not_a_folder_error(ec));
    FolderHandle m = folder_calls::open_folder_at(root, "a/none", ec);
    CHECK(!m.is_open());
    CHECK(is_missing_path_error(ec));
    // The start is c, three levels down, so ".." names a folder that really exists. The refusal
    // therefore comes from the form of the path and not from a missing target. The kind of error
    // is left open here.
    for (const char* bad : {"..", "a/../..", "", "."}) {
        FolderHandle up = folder_calls::open_folder_at(c, bad, ec);
        CHECK(!up.is_open());
    }
    FolderHandle whole = folder_calls::open_folder(t.root() / "a/file", ec);
    CHECK(!whole.is_open());
    CHECK(is_not_a_folder_error(ec));
}

WINE_CASE(a_held_folder_cannot_be_renamed_or_removed) {
    Tree t;
    t.mkdir("kept");
    FolderHandle kept = held(t.root() / "kept");
    // "moved" is a free name and "kept" is empty, so without the open handle both calls would
    // succeed. Their failure shows that the handle alone keeps the folder in place, which is what
    // makes later calls relative to it dependable.
    CHECK(!::MoveFileExW((t.root() / "kept").c_str(), (t.root() / "moved").c_str(), 0));
    CHECK(!::RemoveDirectoryW((t.root() / "kept").c_str()));
    CHECK(fsys::is_directory(t.root() / "kept"));
}

// --- make, list, status, remove --------------------------------------------------------

WINE_CASE(make_list_status_remove) {
    Tree t;
    FolderHandle dir = held(t.root());
    std::error_code ec;
    CHECK_OK(folder_calls::make_folder_at(dir, "sub", ec), ec);
    // Making a folder that exists is an error in this call, so the caller learns whether it made
    // the folder itself. create_directories() differs: it accepts a path that is already there.
    CHECK(!folder_calls::make_folder_at(dir, "sub", ec));
    CHECK(is_exists_error(ec));
    CHECK(status_of(dir, "sub").type == EntryType::Directory);
    CHECK_EQ(folder_calls::write_new_file_at(dir, "f", "12345", 5, ec), CreateResult::Created);
    CHECK_EQ(folder_calls::write_new_file_at(dir, "f", "x", 1, ec), CreateResult::Exists);
    // A folder under the name counts as Exists just as a file does, so a caller need not ask first
    // what kind of entry is in the way.
    CHECK_EQ(folder_calls::write_new_file_at(dir, "sub", "x", 1, ec), CreateResult::Exists);
    const Status f = status_of(dir, "f");
    CHECK(f.type == EntryType::Regular);
    CHECK_EQ(f.size, std::int64_t(5));
    CHECK_EQ(f.links, std::uint64_t(1));
    CHECK(!f.hidden && !f.junction && !f.folder_link);

    // A folder that is not empty stays; a file is no folder and a folder no file.
    t.write("sub/inner", "i");
    CHECK(!folder_calls::remove_folder_at(dir, "sub", ec));
    CHECK(fsys::exists(t.root() / "sub/inner"));
    CHECK(!folder_calls::remove_folder_at(dir, "f", ec));
    CHECK(!folder_calls::remove_file_at(dir, "sub", ec));
    CHECK(fsys::exists(t.root() / "f") && fsys::is_directory(t.root() / "sub"));
    CHECK_OK(folder_calls::remove_file_at(dir, "f", ec), ec);
    CHECK(missing_at(dir, "f"));
    // Emptied through the standard library, so that the folder that was refused above can now be
    // removed and the refusal is tied to its contents.
    fsys::remove(t.root() / "sub/inner");
    CHECK_OK(folder_calls::remove_folder_at(dir, "sub", ec), ec);
    CHECK(missing_at(dir, "sub"));
}

WINE_CASE(listing_of_many_entries) {
    Tree t;
    FolderHandle dir = held(t.root());
    std::error_code ec;
    // Kind and size follow from the number in the name, so a listed entry can be checked from its
    // name alone. Number 30 is a folder "f30-ü", 3 is a file "f3-ü" of one byte because 3 is below
    // 5, and 7 is a file "f7" of two bytes.
    for (int i = 0; i < 1500; ++i) {
        const std::string name = "f" + std::to_string(i) + (i % 3 == 0 ? "-\xC3\xBC" : "");
        if (i % 10 == 0) {
            CHECK_OK(folder_calls::make_folder_at(dir, fsys::path(name), ec), ec);
        } else {
            CHECK_EQ(folder_calls::write_new_file_at(dir, fsys::path(name), "ab",
                                                     i % 10 < 5 ? 1 : 2, ec),
                     CreateResult::Created);
        }
    }
    ::SetFileAttributesW((t.root() / "f1").c_str(), FILE_ATTRIBUTE_HIDDEN);
    // One listing goes through the held handle and one through the path. Both must tell the same
    // about each entry, so they run through one set of checks.
    std::vector<DirEntry> held_list = folder_calls::list_folder(dir);
    std::vector<DirEntry> path_list = native_file_system().listing(t.root());
    CHECK_EQ(held_list.size(), std::size_t(1500));
    CHECK_EQ(path_list.size(), std::size_t(1500));
    for (const std::vector<DirEntry>* list : {&held_list, &path_list}) {
        int folders = 0;
        for (const DirEntry& e : *list) {
            // Takes the digits between the "f" and the dash. For "f30-ü" the dash is at 3, so two
            // characters from 1 give "30". For "f7" there is no dash, find() gives npos, and
            // substr() cuts the huge length off at the end of the name and gives "7".
            const std::string number = e.name.substr(1, e.name.find('-') - 1);
            const int i = std::stoi(number);
            CHECK(e.has_listing_flags);
            CHECK_EQ(e.hidden, i == 1);
            CHECK(!e.junction && !e.folder_link);
            if (i % 10 == 0) {
                CHECK(e.type == EntryType::Directory);
                ++folders;
            } else {
                CHECK(e.type == EntryType::Regular);
                CHECK(e.has_size);
                CHECK_EQ(e.size, std::int64_t(i % 10 < 5 ? 1 : 2));
            }
            CHECK_EQ(e.full_path,
                     t.root() / fsys::path(std::u8string(e.name.begin(), e.name.end())));
        }
        // The multiples of ten from 0 to 1490 make 150 folders. Together with the entry count this
        // shows that none was lost or listed as a file.
        CHECK_EQ(folders, 150);
    }
}

WINE_CASE(path_listing_refusals) {
    Tree t;
    t.write("f", "abc");
    // A folder that is not there, or a file, is no folder to list, and the
    // failure names the path.
    for (const fsys::path& bad :
         {t.root() / "none", t.root() / "none" / "deeper", t.root() / "f"}) {
        bool refused = false;
        try {
            native_file_system().listing(bad);
        } catch (const OsError& e) {
            // A file in place of the folder counts as a missing path too, so callers have one kind
            // of failure to handle. The path in the exception must be the one asked for, not some
            // rewritten form of it.
            refused = is_missing_path_error(e.code()) && e.path() == bad;
        }
        CHECK(refused);
    }
    // Pins the raw Windows code for an absent folder. The loop above has already shown that this
    // call throws, so the check inside the handler is reached.
    try {
        native_file_system().listing(t.root() / "none");
    } catch (const OsError& e) {
        CHECK_EQ(e.code().value(), ERROR_PATH_NOT_FOUND);
    }
    CHECK_EQ(native_file_system().listing(t.root()).size(), std::size_t(1));
}

WINE_CASE(path_status_and_removal) {
    Tree t;
    const fsys::path f = t.write("f", "abc");
    Status st;
    std::error_code ec;
    CHECK_OK(native_file_system().status(f, false, st, ec), ec);
    CHECK(st.type == EntryType::Regular);
    CHECK_EQ(st.size, std::int64_t(3));
    CHECK(!native_file_system().status(t.root() / "none", false, st, ec));
    CHECK(is_missing_path_error(ec));
    // "f" is a file, so nothing can lie below it. That has to count as a missing path, like a name
    // that is not there, and not as an error of its own.
    CHECK(!native_file_system().status(t.root() / "f" / "below", false, st, ec));
    CHECK(is_missing_path_error(ec));
    CHECK_OK(native_file_system().create_directories(t.root() / "x/y/z", ec), ec);
    CHECK_OK(native_file_system().create_directories(t.root() / "x/y/z", ec), ec);
    // Any spelling Win32 reads: a trailing separator, "." and "..", forward slashes.
    for (const fsys::path& spelled :
         {t.root() / "x" / "", t.root() / "x/./y/..", t.root() / "x/"}) {
        CHECK_OK(native_file_system().status(spelled, false, st, ec), ec);
        CHECK(st.type == EntryType::Directory);
        // The spellings are tried on the handle side too, as holding a folder and asking for its
        // status need not resolve a path in the same way.
        FolderHandle h = held(spelled);
        CHECK(h.is_open());
    }
    // The root of the drive has no name and no parent folder to look it up in, so code that splits
    // a path into folder and name needs this case to work as well.
    CHECK_OK(native_file_system().status(fsys::path(t.root().root_path()), false, st, ec), ec);
    CHECK(st.type == EntryType::Directory);
    // A file in the middle of the path stops the creation. The next line makes sure that the
    // folders made earlier are untouched by that failure.
    CHECK(!native_file_system().create_directories(t.root() / "f/y", ec));
    CHECK(fsys::is_directory(t.root() / "x/y/z"));
    // "x" still holds "y", so it has to stay. "x/y" is a folder and is refused as a file further
    // down, although it is empty by then.
    CHECK(!native_file_system().remove_directory(t.root() / "x", ec));
    CHECK_OK(native_file_system().remove_directory(t.root() / "x/y/z", ec), ec);
    CHECK(!native_file_system().remove_file(t.root() / "x/y", ec));
    CHECK_OK(native_file_system().remove_file(f, ec), ec);
    CHECK(!fsys::exists(f));
}

// --- copies and the exclusive temporary -------------------------------------------------

WINE_CASE(copies_keep_bytes_times_and_attributes) {
    Tree t;
    t.mkdir("in");
    t.mkdir("out");
    // The 17 extra bytes leave a short last block whatever power of two the copy reads at a time.
    // The pattern written over the zeros makes a stretch that was skipped show up in the
    // comparison.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<char>((i * 7919) >> 3);
    }
    const fsys::path src = t.write("in/src", big);
    ::SetFileAttributesW(src.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
    FolderHandle in = held(t.root() / "in");
    FolderHandle out = held(t.root() / "out");
    std::error_code ec;
    {
        // The source is read-only and hidden, so this also shows that a copy taking over such
        // attributes can still be written and renamed. The object owns the temporary from here
        // until it lands or is destroyed.
        WrittenCopy written = folder_calls::copy_file_at(in, "src", out, ".src.mervak-partial", ec);
        CHECK_OK(written.is_open(), ec);
        CHECK_OK(folder_calls::land_copy_at(written, "dst", ec), ec);
        // Landing gives up the handle, so the destructor has nothing left to remove. Otherwise the
        // end of this block would take the finished file away again.
        CHECK(!written.is_open());
    }
    // Landed through its own handle: the temporary's name is gone with it.
    CHECK(missing_at(out, ".src.mervak-partial"));
    const fsys::path copy = t.root() / "out/dst";
    CHECK(read_all(copy) == big);
    const Status a = status_of(in, "src");
    const Status b = status_of(out, "dst");
    // The copy takes over the time, the read-only state, seen as mode 0444, and the hidden flag.
    // The different inode below shows a file of its own and not a second name for the source.
    CHECK_EQ(a.mtime, b.mtime);
    CHECK_EQ(b.mode, std::uint32_t(0444));
    CHECK(b.hidden);
    CHECK(a.inode != b.inode);
    // A name taken meanwhile is never replaced; the copy stays to land elsewhere.
    ::SetFileAttributesW(copy.c_str(), FILE_ATTRIBUTE_NORMAL);
    // The landed copy was read-only, and Windows refuses to open such a file for writing, so its
    // attributes had to be cleared before this line.
    t.write("out/dst", "theirs");
    {
        WrittenCopy written = folder_calls::copy_file_at(in, "src", out, ".src.mervak-partial", ec);
        CHECK_OK(written.is_open(), ec);
        CHECK(!folder_calls::land_copy_at(written, "dst", ec));
        CHECK(is_exists_error(ec));
        CHECK_EQ(read_all(copy), std::string("theirs"));
        CHECK(written.is_open());
    }
    // Dropped before it landed, the copy removes itself.
    CHECK(missing_at(out, ".src.mervak-partial"));
    // A temporary in the way is left alone, and so is whatever it holds.
    t.write("out/.src.mervak-partial", "theirs");
    // The object that comes back is destroyed at the end of this statement. As it never made the
    // temporary, it must not remove it, which the contents check below confirms.
    CHECK(!folder_calls::copy_file_at(in, "src", out, ".src.mervak-partial", ec).is_open());
    CHECK(is_exists_error(ec));
    CHECK_EQ(read_all(t.root() / "out/.src.mervak-partial"), std::string("theirs"));
    // A stopped copy leaves nothing.
    CHECK(!folder_calls::copy_file_at(in, "src", out, ".other", ec, [] { return true; }).is_open());
    // The callback returning true is the request to stop. It is reported as a cancelled operation,
    // so a caller can tell it from a copy that failed.
    CHECK(ec == std::errc::operation_canceled);
    CHECK(missing_at(out, ".other"));
}

WINE_CASE(file_system_copies_land_whole_or_not_at_all) {
    Tree t;
    t.write("src", "content");
    t.mkdir("sub");
    FolderHandle dir = held(t.root());
    FileSystem& fs = native_file_system();
    std::error_code ec;
    {
        WrittenCopy copy = fs.copy_file_at(dir, "src", dir, ".to.mervak-partial", ec);
        CHECK_OK(copy.is_open(), ec);
        CHECK_OK(fs.land_copy_at(copy, "to", ec), ec);
    }
    CHECK_EQ(read_all(t.root() / "to"), std::string("content"));
    CHECK(missing_at(dir, ".to.mervak-partial"));
    // The temporary's name is a dot, the final name and the suffix, so "to" gives
    // ".to.mervak-partial", the name this case passes by hand.
    CHECK_EQ(partial_copy_path(t.root() / "to").filename(), fsys::path(".to.mervak-partial"));
    t.write("other", "x");
    {
        WrittenCopy copy = fs.copy_file_at(dir, "other", dir, ".to.mervak-partial", ec);
        CHECK_OK(copy.is_open(), ec);
        // After the refusal the copy is still open. The end of the block destroys it and removes
        // the temporary, which is why the check for the missing name stands outside the block.
        CHECK(!fs.land_copy_at(copy, "to", ec));
        CHECK(is_exists_error(ec));
    }
    CHECK_EQ(read_all(t.root() / "to"), std::string("content"));
    CHECK(missing_at(dir, ".to.mervak-partial"));
    // A missing source or a folder begins no copy.
    CHECK(!fs.copy_file_at(dir, "none", dir, ".n.mervak-partial", ec).is_open());
    CHECK(!fs.copy_file_at(dir, "sub", dir, ".n.mervak-partial", ec).is_open());
    CHECK(missing_at(dir, ".n.mervak-partial"));
    CHECK_EQ(fs.write_new_file(t.root() / "w", "12", 2, ec), CreateResult::Created);
    // The second write must report Exists and leave the first bytes alone; an open that truncated
    // the file before looking would lose "12".
    CHECK_EQ(fs.write_new_file(t.root() / "w", "34", 2, ec), CreateResult::Exists);
    CHECK_EQ(read_all(t.root() / "w"), std::string("12"));
}

WINE_CASE(a_name_taken_while_a_copy_is_written_is_never_replaced) {
    Tree t;
    t.write("src", std::string(3 * 1024 * 1024 + 5, 'q'));
    FolderHandle dir = held(t.root());
    std::error_code ec;
    int asked = 0;
    {
        WrittenCopy copy =
            native_file_system().copy_file_at(dir, "src", dir, ".late.mervak-partial", ec, [&] {
                // The name is taken after the copy has begun and before it lands, so a look at the
                // target made at the start would find it free. The landing itself has to refuse.
                if (++asked == 2) {
                    t.write("late", "theirs");
                }
                return false;
            });
        CHECK_OK(copy.is_open(), ec);
        // Proves that the callback got as far as writing "late". With a source small enough to be
        // asked about once, the refusal below would not be tested at all, hence the 3 MiB.
        CHECK(asked >= 2);
        CHECK(!native_file_system().land_copy_at(copy, "late", ec));
        CHECK(is_exists_error(ec));
    }
    CHECK_EQ(read_all(t.root() / "late"), std::string("theirs"));
    CHECK(missing_at(dir, ".late.mervak-partial"));
}

// --- appends -------------------------------------------------------------------------

WINE_CASE(appends_with_take_back) {
    Tree t;
    const fsys::path p = t.root() / "log.jsonl";
    {
        // With true the file has to be new, so the first open makes it and a second one with true
        // is refused further down. With false an existing file is opened and writing goes on at
        // its end.
        auto file = native_file_system().open_append(p, true);
        file->write("one\n");
        file->write("two\n");
        // Takes away "two\n" whole, so the next write begins right after "one\n". Without the cut
        // back to that point the lines would be mixed or a gap would be left.
        file->take_back_last_write();
        file->write("three\n");
        file->close();
        // A second close has to do nothing, since closing by hand and closing on destruction can
        // both happen to one object.
        file->close();
    }
    CHECK_EQ(read_all(p), std::string("one\nthree\n"));
    bool refused = false;
    try {
        native_file_system().open_append(p, true);
    } catch (const OsError& e) {
        refused = is_exists_error(e.code());
    }
    CHECK(refused);
    {
        auto file = native_file_system().open_append(p, false);
        // Nobody deletes the file while it is open for appending.
        CHECK(!::DeleteFileW(p.c_str()));
        // No close() here: leaving the block destroys the object, and that must be enough for the
        // line to be in the file when it is read back.
        file->write("four\n");
    }
    CHECK_EQ(read_all(p), std::string("one\nthree\nfour\n"));
}

// --- reading --------------------------------------------------------------------------

WINE_CASE(reading_files_and_refusals) {
    Tree t;
    t.write("f", "0123456789");
    t.mkdir("d");
    {
        InputFile in(t.root() / "f");
        char buffer[32];
        // The buffer is larger than the file, so the count tells where the data ends: 10 of 32
        // bytes, without an error. The smaller buffer further down is filled whole, 4 of 10 bytes.
        CHECK_EQ(in.read_full(buffer, sizeof buffer), std::size_t(10));
        CHECK(std::memcmp(buffer, "0123456789", 10) == 0);
    }
    FolderHandle dir = held(t.root());
    {
        InputFile in(dir, "f", InputFile::Opening{false, true});
        char buffer[4];
        CHECK_EQ(in.read_full(buffer, sizeof buffer), std::size_t(4));
        // Held exclusively: nobody writes, renames or deletes it meanwhile.
        CHECK(!::DeleteFileW((t.root() / "f").c_str()));
    }
    // Gives the last bytes, here three of ten. A file shorter than the count comes back whole, as
    // the case with the long paths shows when it asks for 10 bytes and gets "deep".
    CHECK_EQ(native_file_system().read_tail(t.root() / "f", 3), std::string("789"));
    // A folder can be opened by Windows calls too, so the refusal has to be made on purpose, and
    // on both ways in, by path and below a held folder.
    for (const bool by_handle : {false, true}) {
        bool refused = false;
        try {
            if (by_handle) {
                InputFile in(dir, "d", InputFile::Opening{});
            } else {
                InputFile in(t.root() / "d");
            }
        } catch (const OsError& e) {
            refused = true;
            (void)e;
        }
        CHECK(refused);
    }
    bool missing = false;
    try {
        InputFile in(t.root() / "none");
    } catch (const OsError& e) {
        missing = is_missing_path_error(e.code());
    }
    CHECK(missing);
}

WINE_CASE(content_elsewhere_is_never_read) {
    // An offline file (content moved to remote storage) is refused unread. Wine
    // keeps the attribute where Windows' own file systems keep it to a filter.
    Tree t;
    const fsys::path f = t.write("f", "remote");
    if (!::SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_OFFLINE) ||
        (::GetFileAttributesW(f.c_str()) & FILE_ATTRIBUTE_OFFLINE) == 0) {
        wine_check::skip("this file system keeps no offline attribute");
    }
    for (const bool by_handle : {false, true}) {
        // Starts as no error, so if the open does not throw, the comparison after the handler
        // fails instead of passing unnoticed.
        std::error_code got;
        try {
            if (by_handle) {
                FolderHandle dir = held(t.root());
                InputFile in(dir, "f", InputFile::Opening{});
            } else {
                InputFile in(f);
            }
        } catch (const OsError& e) {
            got = e.code();
        }
        CHECK(got == content_not_on_disk_error());
    }
}

WINE_CASE(the_read_area) {
    ReadArea area(64u << 20);
    CHECK(area.size() == (64u << 20));
    // Writes to every byte of the 64 MiB. Memory that was only reserved and not usable would fault
    // here, and the last byte shows that the size told is the size there is.
    std::memset(area.data(), 0x5a, area.size());
    CHECK(area.data()[area.size() - 1] == 0x5a);
}

// --- handles are given back -------------------------------------------------------------

namespace {
// The process's open handles: ProcessHandleCount, else the system's handle
// table (all Wine answers); 0 where neither tells.
ULONG handle_count() {
    ULONG count = 0;
    if (NT_SUCCESS(::NtQueryInformationProcess(::GetCurrentProcess(),
                                               static_cast<PROCESSINFOCLASS>(20), &count,
                                               sizeof count, nullptr)) &&
        count != 0) {
        // A count of 0 is taken as no answer, since it would make every later comparison pass, and
        // the handle table below is tried instead.
        return count;
    }
    // One record of the system's handle table. Order and sizes of the fields must match what the
    // call writes: with 64-bit pointers the fields and padding come to 24 bytes. A changed field
    // would make every record after the first be read from the wrong place.
    struct Entry {
        ULONG pid;
        UCHAR type;
        UCHAR flags;
        USHORT value;
        PVOID object;
        ACCESS_MASK access;
    };
    // Elements of eight bytes keep the records with their pointers aligned. The start size is
    // 65,536 elements of 8 bytes, or 512 KiB.
    std::vector<std::uint64_t> buffer(1 << 16);
    for (;;) {
        ULONG needed = 0;
        const NTSTATUS status =
            ::NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(16), buffer.data(),
                                       static_cast<ULONG>(buffer.size() * 8), &needed);
        if (status == static_cast<NTSTATUS>(0xC0000004L)) { // STATUS_INFO_LENGTH_MISMATCH
            // Doubling leaves room for handles that other processes open between two calls, where
            // a buffer of exactly the reported length could be too small again.
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (!NT_SUCCESS(status)) {
            return 0;
        }
        break;
    }
    const auto* head = reinterpret_cast<const ULONG*>(buffer.data());
    // The table starts with the number of records. In a 64-bit build padding fills that up to
    // eight bytes, so the records begin one element further on.
    const auto* entries = reinterpret_cast<const Entry*>(buffer.data() + 1);
    const ULONG pid = ::GetCurrentProcessId();
    for (ULONG i = 0; i < head[0]; ++i) {
        // The table covers all processes, so only records with this process's id are counted.
        count += entries[i].pid == pid ? 1 : 0;
    }
    return count;
}
} // namespace

WINE_CASE(no_handle_leaks_over_many_rounds) {
    Tree t;
    t.mkdir("a/b");
    t.write("a/b/f", "content");
    // Goes through calls that succeed and calls that are refused, since a handle is easily lost on
    // the way out of a failure. The results are not checked here. Each round ends as it began,
    // with just "f" in a/b: "g" becomes "h" and is removed, and "s" and "c" are made and removed.
    // So it can be repeated without end.
    auto round = [&t] {
        std::error_code ec;
        FolderHandle root = folder_calls::open_folder(t.root(), ec);
        FolderHandle b = folder_calls::open_folder_at(root, "a/b", ec);
        Status st;
        folder_calls::status_at(b, "f", st, ec);
        folder_calls::status_at(b, "none", st, ec);
        folder_calls::list_folder(b);
        {
            WrittenCopy written = folder_calls::copy_file_at(b, "f", b, ".g.partial", ec);
            folder_calls::land_copy_at(written, "g", ec);
        }
        folder_calls::rename_at(b, "g", b, "h", ec);
        folder_calls::rename_at(b, "f", b, "h", ec); // taken
        folder_calls::remove_file_at(b, "h", ec);
        folder_calls::make_folder_at(b, "s", ec);
        folder_calls::remove_folder_at(b, "s", ec);
        folder_calls::open_folder_at(root, "a/b/f", ec);
        native_file_system().write_new_file(t.root() / "c", "c", 1, ec);
        native_file_system().remove_file(t.root() / "c", ec);
        native_file_system().listing(t.root() / "a");
        InputFile in(b, "f", InputFile::Opening{});
        auto lock = KernelLock::open_folder(t.root() / "a", ec);
        if (lock) {
            lock->lock(LockMode::Exclusive, ec);
        }
    };
    // One round runs before the count, so that handles opened once on first use and then kept by
    // the system's libraries are not taken for leaks.
    round();
    const ULONG before = handle_count();
    if (before == 0) {
        wine_check::skip("the system counts no handles of a process");
    }
    // A single handle lost per round adds up to 60, and the comparison below allows no difference
    // at all.
    for (int i = 0; i < 60; ++i) {
        round();
    }
    CHECK_EQ(handle_count(), before);
}

// --- kernel locks inside one process (two processes: lock_kill_on_wine) ----------------

WINE_CASE(kernel_locks_of_one_folder) {
    Tree t;
    const fsys::path f = t.mkdir("f");
    std::error_code ec;
    const struct {
        LockMode first, second;
        KernelLock::Result outcome;
    } rows[] = {
        {LockMode::Shared, LockMode::Shared, KernelLock::Result::Taken},
        {LockMode::Shared, LockMode::Exclusive, KernelLock::Result::Busy},
        {LockMode::Exclusive, LockMode::Shared, KernelLock::Result::Busy},
        {LockMode::Exclusive, LockMode::Exclusive, KernelLock::Result::Busy},
    };
    for (const auto& row : rows) {
        auto a = KernelLock::open_folder(f, ec);
        auto b = KernelLock::open_folder(f, ec);
        CHECK(a && b);
        CHECK(a->identity() == b->identity());
        // Both objects live in one process, so a lock has to belong to the open object. If it
        // belonged to the process, the rows that expect Busy would come out as Taken.
        CHECK_EQ(a->lock(row.first, ec), KernelLock::Result::Taken);
        // A lock in the way must be reported at once. A call that waited would hang here for good,
        // as the same thread holds the other lock.
        CHECK_EQ(b->lock(row.second, ec), row.outcome);
        // Destroying the object gives its lock back. The object that was told Busy must then get
        // the lock on a second try, without being opened again.
        a.reset();
        CHECK_EQ(b->lock(row.second, ec), KernelLock::Result::Taken);
    }
    // A file, a missing folder and a relative path are no folder to lock.
    t.write("file", "x");
    CHECK(!KernelLock::open_folder(t.root() / "file", ec));
    CHECK(!KernelLock::open_folder(t.root() / "none", ec));
    CHECK(!KernelLock::open_folder("relative", ec));
}

WINE_CASE(a_held_lock_file_cannot_be_removed) {
    Tree t;
    const fsys::path p = t.root() / "run.lock";
    std::error_code ec;
    // Nothing has made run.lock before, so the open has to create it.
    auto lock = KernelLock::open_file(p, ec);
    CHECK_OK(lock != nullptr, ec);
    CHECK_EQ(lock->lock(LockMode::Exclusive, ec), KernelLock::Result::Taken);
    CHECK(!::DeleteFileW(p.c_str()));
    CHECK(!::MoveFileExW(p.c_str(), (t.root() / "moved").c_str(), 0));
    // The lock shuts out other locks, not other opens: the second object opens without trouble and
    // learns of the first one only when it asks for the lock.
    auto second = KernelLock::open_file(p, ec);
    CHECK_OK(second != nullptr, ec);
    CHECK_EQ(second->lock(LockMode::Shared, ec), KernelLock::Result::Busy);
    lock.reset();
    second.reset();
    // Both objects are gone by now, and the same deletion that failed above succeeds. So it was
    // the open lock file that prevented it, not the file's rights.
    CHECK(::DeleteFileW(p.c_str()));
}

WINE_CASE(lock_paths_are_resolved_from_the_folder) {
    Tree t;
    t.mkdir("a/b");
    std::error_code ec;
    // "x" does not exist, yet "x/.." has to fold away, so the result names a/b. Walking the path
    // folder by folder would stop at "x".
    const fsys::path resolved = resolved_lock_path(t.root() / "a/./x/../b", ec);
    CHECK_OK(!resolved.empty(), ec);
    CHECK(resolved.is_absolute());
    // The result must be in the plain form, without the prefix for long paths, so that it can be
    // shown and compared like any other path.
    CHECK(resolved.native().find(L"\\\\?\\") != 0);
    CHECK_EQ(fsys::path(resolved).filename(), fsys::path("b"));
    auto a = KernelLock::open_folder(resolved, ec);
    auto b = KernelLock::open_folder(t.root() / "a/b", ec);
    CHECK(a && b);
    // Two spellings of one folder have to give the same identity; if they did not, two runs could
    // each believe they hold the only lock.
    CHECK(a->identity() == b->identity());
    CHECK(resolved_lock_path(t.root() / "none", ec).empty());
    CHECK(ec == std::errc::no_such_file_or_directory);
}

// --- long paths -----------------------------------------------------------------------

WINE_CASE(paths_past_the_old_length_limit) {
    Tree t;
    fsys::path rel;
    for (int i = 0; i < 8; ++i) {
        // Eight names of 40 characters and seven separators make 327 characters, past the limit of
        // 260 before the root is added. Each name stays well below the 255 allowed for a single
        // one.
        rel /= std::string(40, static_cast<char>('a' + i));
    }
    const fsys::path deep = t.root() / rel;
    CHECK(deep.native().size() > 300);
    std::error_code ec;
    CHECK_OK(native_file_system().create_directories(deep, ec), ec);
    const fsys::path f = deep / "file.txt";
    CHECK_EQ(native_file_system().write_new_file(f, "deep", 4, ec), CreateResult::Created);
    Status st;
    CHECK_OK(native_file_system().status(f, false, st, ec), ec);
    CHECK_EQ(st.size, std::int64_t(4));
    CHECK_EQ(native_file_system().listing(deep).size(), std::size_t(1));
    FolderHandle h = held(deep);
    {
        // The held handle leads straight to the deep folder, so these calls pass short names,
        // while the calls around them pass the whole long path. Both ways are needed.
        WrittenCopy copy = native_file_system().copy_file_at(h, "file.txt", h, ".copy.partial", ec);
        CHECK_OK(copy.is_open(), ec);
        CHECK_OK(native_file_system().land_copy_at(copy, "copy", ec), ec);
    }
    CHECK_OK(native_file_system().rename_at(h, "copy", h, "moved", ec), ec);
    CHECK_EQ(native_file_system().read_tail(deep / "moved", 10), std::string("deep"));
    CHECK_EQ(status_of(h, "moved").size, std::int64_t(4));
    auto lock = KernelLock::open_folder(deep, ec);
    CHECK_OK(lock != nullptr, ec);
    CHECK_OK(native_file_system().remove_file(deep / "moved", ec), ec);
    {
        // The block closes the log before it is removed, since a file open for appending cannot be
        // deleted.
        auto log = native_file_system().open_append(deep / "log", true);
        log->write("x");
    }
    CHECK_OK(native_file_system().remove_file(deep / "log", ec), ec);
    CHECK_OK(native_file_system().remove_file(f, ec), ec);
    // The folder handle and the lock must both be closed first: while either holds the folder,
    // Windows may refuse to remove it.
    h.close();
    lock.reset();
    CHECK_OK(native_file_system().remove_directory(deep, ec), ec);
}

WINE_CASE(plain_paths_fail_past_the_limit) {
    // What the case above guards against: without the long form such a path fails.
    skip_under_wine("keeps no MAX_PATH limit, so the plain form cannot be shown to fail");
    Tree t;
    fsys::path rel;
    for (int i = 0; i < 8; ++i) {
        rel /= std::string(40, static_cast<char>('a' + i));
    }
    std::error_code ec;
    CHECK_OK(native_file_system().create_directories(t.root() / rel, ec), ec);
    // Asks Windows with the plain path for a folder that the line above has just made, so the
    // failure can only come from the length.
    CHECK(::GetFileAttributesW((t.root() / rel).c_str()) == INVALID_FILE_ATTRIBUTES);
}

// --- what Wine cannot make --------------------------------------------------------------

WINE_CASE(links_and_junctions_are_never_entered) {
    // Wine's CreateSymbolicLinkW claims success and makes nothing; it has no
    // junctions either. The tag rules are the table test's (reparse_tags).
    skip_under_wine("makes no symbolic links or junctions");
    Tree t;
    t.mkdir("real");
    t.write("real/f", "f");
    CHECK(::CreateSymbolicLinkW((t.root() / "link").c_str(), (t.root() / "real").c_str(),
                                SYMBOLIC_LINK_FLAG_DIRECTORY | 0x2));
    CHECK(::CreateSymbolicLinkW((t.root() / "dangling").c_str(), (t.root() / "none").c_str(), 0x2));
    FolderHandle root = held(t.root());
    std::error_code ec;
    FolderHandle through = folder_calls::open_folder_at(root, "link", ec);
    CHECK(!through.is_open());
    // The refusal has to be told as a link, so that a caller does not mistake it for a missing
    // folder or a file.
    CHECK(is_link_error(ec));
    const Status link = status_of(root, "link");
    CHECK(link.type == EntryType::Symlink && link.folder_link);
    // The status is that of the link itself. If the link were followed, this name would look
    // missing, because its target does not exist.
    CHECK(status_of(root, "dangling").type == EntryType::Symlink);
    t.write("a", "a");
    // The dangling link still takes the name. A check that followed it would find nothing there,
    // take the name for free and go on with the rename.
    CHECK(!folder_calls::rename_at(root, "a", root, "dangling", ec));
    CHECK(is_exists_error(ec));
    CHECK(!folder_calls::remove_folder_at(root, "link", ec));
}

WINE_CASE(a_second_listing_on_one_handle) {
    Tree t;
    t.write("a", "a");
    t.write("b", "b");
    FolderHandle dir = held(t.root());
    CHECK_EQ(folder_calls::list_folder(dir).size(), std::size_t(2));
    // A folder handle remembers how far it was read, so a listing that did not start again from
    // the beginning would find nothing the second time.
    CHECK_EQ(folder_calls::list_folder(dir).size(), std::size_t(2));
}

// --- the reparse rules ------------------------------------------------------------------

WINE_CASE(reparse_tags) {
    using reparse::Kind;
    // A tag alone does not make a link: the symbolic link tag gives Link and the mount point tag
    // gives Junction, while the cloud tag and the last row's tag give None and so count as
    // ordinary entries.
    const struct {
        std::uint32_t attributes, tag;
        Kind kind;
    } rows[] = {
        {0x20, 0, Kind::None},
        {0x400 | 0x10, reparse::TAG_SYMLINK, Kind::Link},
        {0x400 | 0x10, reparse::TAG_MOUNT_POINT, Kind::Junction},
        {0x400 | 0x10, reparse::TAG_CLOUD, Kind::None},
        {0x400 | 0x20, 0x9000F01A, Kind::None},
    };
    for (const auto& row : rows) {
        CHECK(reparse::kind_of(row.attributes, row.tag) == row.kind);
    }
    // The tag and attribute values are compared with those of the Windows headers, so that the two
    // sets cannot drift apart.
    CHECK_EQ(reparse::TAG_SYMLINK, std::uint32_t(IO_REPARSE_TAG_SYMLINK));
    CHECK_EQ(reparse::TAG_MOUNT_POINT, std::uint32_t(IO_REPARSE_TAG_MOUNT_POINT));
    CHECK_EQ(reparse::ATTRIBUTE_OFFLINE, std::uint32_t(FILE_ATTRIBUTE_OFFLINE));
    // The Windows macro gives the masked bit and not 0 or 1, hence the comparison with 0 before
    // the two answers are compared.
    CHECK(reparse::is_name_surrogate(IO_REPARSE_TAG_SYMLINK) ==
          (IsReparseTagNameSurrogate(IO_REPARSE_TAG_SYMLINK) != 0));
    CHECK(!reparse::is_name_surrogate(IO_REPARSE_TAG_CLOUD));
}

// --- the SHA-256 lanes ------------------------------------------------------------------

namespace {
// Writes the high half of each byte first, so 0xe3 becomes "e3", and 32 bytes make the 64
// characters that the table holds.
std::string hex(const Sha256Digest& d) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (std::uint8_t b : d) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}
} // namespace

WINE_CASE(sha256_lane_kernels) {
    const CpuFeatures cpu = detected_cpu_features();
    // At 64 bytes a block this is 15,625 full blocks, so the padding needs a block of its own. It
    // keeps one lane busy long after its neighbours with short messages are done.
    const std::string million(1000000, 'a');
    // The empty message and "abc" fit one block with their padding. The third has 56 bytes, and
    // with one byte of padding and eight of length that makes 65, just too many for one block, so
    // it needs two.
    const struct {
        std::string message;
        const char* digest;
    } known[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {million, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    int ran = 0;
    for (const Sha256Kernel kernel : {Sha256Kernel::Avx2, Sha256Kernel::Avx512}) {
        // Running a kernel the processor lacks would end the process with an illegal instruction,
        // so it is left out and does not count as run.
        if (!cpu_runs(cpu, kernel)) {
            continue;
        }
        ++ran;
        Sha256Lanes lanes(kernel);
        // More messages than lanes, so that lanes that finish take the next one.
        std::vector<int> message_of(static_cast<std::size_t>(lanes.lanes()), -1);
        // next is the number of the next message to start and done counts the digests checked.
        // message_of links a lane to its message and must be set when the lane starts, since both
        // the feeding and the final check look it up there.
        int next = 0;
        int done = 0;
        const int total = 3 * lanes.lanes();
        while (done < total) {
            for (int lane = 0; lane < lanes.lanes(); ++lane) {
                // The three tests follow the order of a lane's life, so a lane that turns hungry
                // on being started can be fed in the same pass. Once next reaches the total, idle
                // lanes stay idle while the others finish.
                if (lanes.state(lane) == Sha256Lanes::State::Idle && next < total) {
                    lanes.start(lane);
                    message_of[lane] = next++;
                }
                if (lanes.state(lane) == Sha256Lanes::State::Hungry) {
                    // Messages are handed out in turn, so number 6 is the third entry, as 6 % 4 is
                    // 2. The whole message goes in at once and is marked as the last piece.
                    const std::string& m = known[message_of[lane] % 4].message;
                    lanes.feed(lane, m.data(), m.size(), true);
                }
                if (lanes.state(lane) == Sha256Lanes::State::Done) {
                    CHECK_EQ(hex(lanes.finish(lane)),
                             std::string(known[message_of[lane] % 4].digest));
                    ++done;
                }
            }
            // One step serves all lanes together, so it comes after each lane has had its turn to
            // be started, fed or emptied.
            lanes.step();
        }
    }
    // Without this a processor with neither kernel would pass the case although nothing was
    // checked.
    if (ran == 0) {
        wine_check::skip("this processor runs neither lane kernel");
    }
}

// --- the lock holder and checker of the two-process test --------------------------------

namespace {

int hold_or_try(bool hold, const char* folder, const char* mode_text) {
    // Any text other than "exclusive" means a shared lock; a misspelt mode is not reported.
    const LockMode mode =
        std::strcmp(mode_text, "exclusive") == 0 ? LockMode::Exclusive : LockMode::Shared;
    std::error_code ec;
    // The lock lives as long as this variable, which for the holder includes the wait at the end.
    // When the process is killed no destructor runs, and the system gives the lock back as it
    // closes the handles.
    auto lock = KernelLock::open_folder(fsys::path(folder), ec);
    if (!lock) {
        std::printf("cannot open: %s\n", ec.message().c_str());
        return 2;
    }
    const KernelLock::Result r = lock->lock(mode, ec);
    // The trying side reports the outcome both as a word and as the exit code, and ends at once,
    // so a lock it took is given back on return.
    if (!hold) {
        std::printf("%s\n", r == KernelLock::Result::Taken  ? "taken"
                            : r == KernelLock::Result::Busy ? "busy"
                                                            : "failed");
        return r == KernelLock::Result::Taken ? 0 : r == KernelLock::Result::Busy ? 1 : 2;
    }
    if (r != KernelLock::Result::Taken) {
        std::printf("not held: %s\n", ec.message().c_str());
        return 2;
    }
    std::printf("held\n");
    // The other process waits for this word before it tries the lock, so it has to leave the
    // buffer before the long sleep.
    std::fflush(stdout);
    // Held until killed; a holder nobody kills gives up after a while.
    ::Sleep(120000);
    return 3;
}

// A copy killed midway: the child writes a marked copy (its streams kept in
// DIR\streams) and, once a block is written, says "copying" and waits to be
// killed; the check then finds the unfinished copy marked as this program's,
// sweeps it, and leaves the user's own file of that form and the source alone.
int copy_until_killed(const char* dir_text) {
    const fsys::path dir(dir_text);
    recorded::Recording r;
    // The checking run sets the same folder, so that it finds the streams this process recorded
    // before it was killed.
    r.stream_folder = dir / "streams";
    std::error_code ec;
    FolderHandle d = folder_calls::open_folder(dir, ec);
    if (!d.is_open()) {
        std::printf("cannot hold: %s\n", ec.message().c_str());
        return 2;
    }
    int asked = 0;
    WrittenCopy copy = folder_calls::copy_file_at(d, "src", d, ".dst.mervak-partial", ec, [&asked] {
        // The second question is the moment to stop: at the first one nothing has been written
        // yet, and the check needs a copy that is begun but not whole.
        if (++asked == 2) {
            std::printf("copying\n");
            std::fflush(stdout);
            ::Sleep(120000); // killed here
        }
        return false;
    });
    // Reached when the copy failed early or nobody killed the process in time. The exit code 3
    // tells the caller that what is left is no killed copy.
    std::printf("not killed: %s\n", ec.message().c_str());
    return 3;
}

int check_killed_copy(const char* dir_text) {
    const fsys::path dir(dir_text);
    recorded::Recording r;
    r.stream_folder = dir / "streams";
    std::error_code ec;
    FolderHandle d = folder_calls::open_folder(dir, ec);
    Status left;
    Status src;
    // Prints the reason and gives the exit code 1, so each failed check can report and leave in
    // one statement.
    const auto say = [](const char* what) {
        std::printf("FAIL: %s\n", what);
        return 1;
    };
    if (!d.is_open() || !folder_calls::status_at(d, ".dst.mervak-partial", left, ec) ||
        !folder_calls::status_at(d, "src", src, ec)) {
        return say("the killed copy or its source is not there");
    }
    // A leftover as large as the source would mean that the kill came too late, and the checks
    // below would then say nothing about an unfinished copy.
    if (left.size >= src.size) {
        return say("the copy was not killed midway");
    }
    // Starts as the opposite of the expected answer, so a call that succeeds without setting it
    // fails the check. The next call works the same way, as the value is Marked by then.
    CopyMark mark = CopyMark::Unmarked;
    if (!folder_calls::copy_mark_at(d, ".dst.mervak-partial", mark, ec) ||
        mark != CopyMark::Marked) {
        return say("the killed copy carries no mark");
    }
    if (!folder_calls::copy_mark_at(d, ".user.mervak-partial", mark, ec) ||
        mark != CopyMark::Unmarked) {
        return say("the user's file was taken for a copy of ours");
    }
    // The user's file comes first and has to be refused, although its name has the same form; the
    // mark decides, not the name. Only then is the killed copy removed, which has to succeed.
    if (folder_calls::remove_unfinished_copy_at(d, ".user.mervak-partial", ec) ||
        !folder_calls::remove_unfinished_copy_at(d, ".dst.mervak-partial", ec)) {
        return say("the sweep took the wrong file");
    }
    Status st;
    // "dst" must not exist either, since the copy never landed. The user's file is compared by its
    // contents, so one that was emptied or rewritten would be noticed too.
    if (folder_calls::status_at(d, "dst", st, ec) ||
        folder_calls::status_at(d, ".dst.mervak-partial", st, ec) ||
        read_all(dir / ".user.mervak-partial") != "the user's") {
        return say("the sweep left the copy or took the user's file");
    }
    std::printf("PASS\n");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Without a buffer each line gets out at once, even into a pipe and even if the process is
    // killed right afterwards.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // The commands are recognised only with their exact number of arguments. Anything else goes on
    // to the cases below.
    if (argc == 4 &&
        (std::strcmp(argv[1], "hold-lock") == 0 || std::strcmp(argv[1], "try-lock") == 0)) {
        return hold_or_try(std::strcmp(argv[1], "hold-lock") == 0, argv[2], argv[3]);
    }
    if (argc == 3 && std::strcmp(argv[1], "copy-until-killed") == 0) {
        return copy_until_killed(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "check-killed-copy") == 0) {
        return check_killed_copy(argv[2]);
    }
    if (const char* v = wine_version()) {
        std::printf("Running under Wine %s\n", v);
    }
    const bool except = argc > 1 && std::strcmp(argv[1], "-x") == 0;
    // With -x the list of names moves one place on: for "-x A,B" it is argument 2, for "A,B"
    // argument 1. Where it is absent, an empty list is passed.
    const int at = except ? 2 : 1;
    return wine_check::run_all(argc > at ? argv[at] : "", except);
}
