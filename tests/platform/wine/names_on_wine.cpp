// Names that end in a dot or a space, kept whole by every call by path: Win32's
// own path reading drops those, and "a." would then be read as "a". Each such
// name here has a twin without its dot or space, with other bytes, so that a
// call that reaches the twin shows.

#include "recorded_calls.h"
#include "wine_check.h"
#include "wine_tree.h"

#include "platform/file_system.h"
#include "platform/folder_handle.h"
#include "platform/input_file.h"
#include "platform/kernel_lock.h"

#include <windows.h>

#include <map>
#include <string>

using namespace mervak;
using namespace mervak::platform;
namespace fsys = std::filesystem;

namespace {

std::string narrow(const std::wstring& w) {
    return fsys::path(w).string();
}

std::wstring current_folder() {
    wchar_t here[MAX_PATH + 1];
    const DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, here);
    return std::wstring(here, n);
}

// The current folder set to `to` until the end of the scope.
class InFolder {
public:
    explicit InFolder(const fsys::path& to) : before_(current_folder()) {
        if (!::SetCurrentDirectoryW(to.c_str())) {
            wine_check::fail(__FILE__, __LINE__, "cannot enter " + to.string());
        }
    }
    ~InFolder() { ::SetCurrentDirectoryW(before_.c_str()); }

private:
    std::wstring before_;
};

std::string read_by_path(const fsys::path& p) {
    InputFile in(p);
    std::string out(64, '\0');
    out.resize(in.read_full(out.data(), out.size()));
    return out;
}

std::string read_held(const FolderHandle& dir, const fsys::path& name) {
    InputFile in(dir, name, InputFile::Opening{});
    std::string out(64, '\0');
    out.resize(in.read_full(out.data(), out.size()));
    return out;
}

FolderHandle hold(const fsys::path& p) {
    std::error_code ec;
    FolderHandle h = folder_calls::open_folder(p, ec);
    if (!h.is_open()) {
        wine_check::fail(__FILE__, __LINE__, "cannot hold " + p.string() + ": " + ec.message());
    }
    return h;
}

// The files and folders of the case, made through the held folder (whose calls
// take names as they are): every name beside its twin.
struct Twins {
    wine_tree::Tree t;
    FolderHandle root;
    // name -> bytes
    std::map<std::wstring, std::string> files{
        {L"a", "aaaaa"}, {L"a.", "dotted-a.."}, {L"b", "bb"}, {L"b ", "sp "}, {L"c..", "cc.."}};

    Twins() : root(hold(t.root())) {
        std::error_code ec;
        for (const auto& [name, bytes] : files) {
            CHECK_EQ(folder_calls::write_new_file_at(root, name, bytes.data(), bytes.size(), ec),
                     CreateResult::Created);
        }
        for (const wchar_t* name : {L"d", L"d."}) {
            CHECK_OK(folder_calls::make_folder_at(root, name, ec), ec);
            FolderHandle d = folder_calls::open_folder_at(root, name, ec);
            CHECK_OK(d.is_open(), ec);
            const std::string bytes = name == std::wstring(L"d") ? "plain" : "in d.";
            CHECK_EQ(folder_calls::write_new_file_at(d, "x", bytes.data(), bytes.size(), ec),
                     CreateResult::Created);
        }
    }
};

} // namespace

WINE_CASE(the_long_form_keeps_every_name_as_written) {
    wine_tree::Tree t;
    const std::wstring here = t.root().native();
    const std::wstring drive_root = here.substr(0, 3);
    InFolder in(t.root());
    const struct {
        const wchar_t* given;
        std::wstring whole;
    } rows[] = {
        {L"C:\\Data\\a.", L"\\\\?\\C:\\Data\\a."},
        {L"C:\\Data\\b ", L"\\\\?\\C:\\Data\\b "},
        {L"C:/Data/d./x", L"\\\\?\\C:\\Data\\d.\\x"},
        {L"C:\\Data\\...", L"\\\\?\\C:\\Data\\..."},
        {L"C:\\Data\\\\.\\x\\..\\e \\", L"\\\\?\\C:\\Data\\e "},
        {L"C:\\..\\Data", L"\\\\?\\C:\\Data"},
        {L"C:\\", L"\\\\?\\C:\\"},
        {L"C:\\Data\\..", L"\\\\?\\C:\\"},
        {L"\\\\server\\share\\x.", L"\\\\?\\UNC\\server\\share\\x."},
        {L"//server/share/", L"\\\\?\\UNC\\server\\share"},
        {L"\\\\server\\share\\..\\y ", L"\\\\?\\UNC\\server\\share\\y "},
        {L"\\\\?\\C:\\kept.", L"\\\\?\\C:\\kept."},
        {L"\\\\?\\UNC\\server\\share\\kept ", L"\\\\?\\UNC\\server\\share\\kept "},
        {L"a.", L"\\\\?\\" + here + L"\\a."},
        {L".\\b ", L"\\\\?\\" + here + L"\\b "},
        {L"d.\\x", L"\\\\?\\" + here + L"\\d.\\x"},
        {L"..\\q.", L"\\\\?\\" + t.root().parent_path().native() + L"\\q."},
        {L"\\top.", L"\\\\?\\" + drive_root + L"top."},
    };
    for (const auto& row : rows) {
        const std::wstring got = windows_detail::long_path(row.given);
        if (got != row.whole) {
            wine_check::fail(__FILE__, __LINE__,
                             narrow(row.given) + " became " + narrow(got) + ", not " +
                                 narrow(row.whole));
        }
    }
}

WINE_CASE(names_ending_in_a_dot_or_a_space_keep_their_own_file) {
    Twins w;
    const fsys::path& root = w.t.root();
    FileSystem& fs = native_file_system();
    std::error_code ec;
    // Each name its own status, bytes and identity, whichever call reads it.
    std::map<std::uint64_t, std::wstring> by_inode;
    for (const auto& [name, bytes] : w.files) {
        for (const bool follow : {false, true}) {
            Status st;
            CHECK_OK(fs.status(root / name, follow, st, ec), ec);
            CHECK(st.type == EntryType::Regular);
            if (st.size != std::int64_t(bytes.size())) {
                wine_check::fail(__FILE__, __LINE__,
                                 "the status of " + narrow(name) + " is another's");
            }
            Status held;
            CHECK_OK(folder_calls::status_at(w.root, name, held, ec), ec);
            CHECK_EQ(st.inode, held.inode);
            by_inode[st.inode] = name;
        }
        CHECK_EQ(read_by_path(root / name), bytes);
        CHECK_EQ(read_held(w.root, name), bytes);
        CHECK_EQ(fs.read_tail(root / name, 100), bytes);
    }
    CHECK_EQ(by_inode.size(), w.files.size());
    // The listing by path, and what the walk asks of each entry by its path.
    std::map<std::string, std::int64_t> listed;
    for (const DirEntry& e : fs.listing(root)) {
        listed[e.name] = e.type == EntryType::Directory ? -1 : e.size;
        Status st;
        CHECK_OK(fs.status(e.full_path, false, st, ec), ec);
        CHECK_EQ(st.type, e.type);
        if (e.type == EntryType::Regular) {
            CHECK_EQ(st.size, e.size);
        }
    }
    const std::map<std::string, std::int64_t> expected{{"a", 5},   {"a.", 10}, {"b", 2},  {"b ", 3},
                                                       {"c..", 4}, {"d", -1},  {"d.", -1}};
    CHECK(listed == expected);
    SizeListing sizes;
    CHECK_EQ(fs.list(root, {.into = SizesInto{sizes}}), expected.size());
    for (const SizeListing::Entry& e : sizes.entries) {
        const auto at = expected.find(std::string(sizes.name(e)));
        CHECK(at != expected.end());
        if (e.type == EntryType::Regular) {
            CHECK(e.sized);
            CHECK_EQ(e.size, at->second);
        }
    }
    // The folder "d." and its twin "d", by path and by their held handles.
    CHECK_EQ(fs.listing(root / "d.").size(), std::size_t(1));
    CHECK_EQ(read_by_path(root / "d." / "x"), std::string("in d."));
    CHECK_EQ(read_by_path(root / "d" / "x"), std::string("plain"));
    FolderHandle dotted = hold(root / "d.");
    FolderHandle plain = hold(root / "d");
    FolderHandle dotted_at = folder_calls::open_folder_at(w.root, "d.", ec);
    CHECK_OK(dotted_at.is_open(), ec);
    CHECK(dotted.inode() != plain.inode());
    CHECK_EQ(dotted.inode(), dotted_at.inode());
    CHECK_EQ(read_held(dotted, "x"), std::string("in d."));
    // Its lock and its lock path are its own.
    auto lock = KernelLock::open_folder(root / "d.", ec);
    CHECK_OK(lock != nullptr, ec);
    CHECK_EQ(lock->identity().inode, dotted.inode());
    // Wine tells the folder's final path without its dot, which would lock
    // the twin: refused, never the twin. As Windows tells it: its own.
    const fsys::path told = resolved_lock_path(root / "d.", ec);
    CHECK(told.empty() || told.filename() == fsys::path("d."));
    {
        recorded::Recording r;
        r.final_paths_as_opened = true;
        const fsys::path resolved = resolved_lock_path(root / "d.", ec);
        CHECK_OK(!resolved.empty(), ec);
        CHECK_EQ(resolved.filename(), fsys::path("d."));
        auto again = KernelLock::open_folder(resolved, ec);
        CHECK_OK(again != nullptr, ec);
        CHECK(again->identity() == lock->identity());
    }
    // Relative to the current folder.
    {
        InFolder in(root);
        Status st;
        CHECK_OK(fs.status("a.", true, st, ec), ec);
        CHECK_EQ(st.size, std::int64_t(10));
        CHECK_OK(fs.status("b ", false, st, ec), ec);
        CHECK_EQ(st.size, std::int64_t(3));
        CHECK_EQ(read_by_path("d.\\x"), std::string("in d."));
        CHECK_EQ(read_by_path(".\\d.\\..\\a."), std::string("dotted-a.."));
    }
}

WINE_CASE(names_ending_in_a_dot_or_a_space_are_made_and_removed_as_named) {
    Twins w;
    const fsys::path& root = w.t.root();
    FileSystem& fs = native_file_system();
    std::error_code ec;
    Status st;
    // Made by path: under the name given, never its twin's.
    CHECK_EQ(fs.write_new_file(root / "n.", "n.", 2, ec), CreateResult::Created);
    CHECK_OK(folder_calls::status_at(w.root, "n.", st, ec), ec);
    CHECK(!folder_calls::status_at(w.root, "n", st, ec));
    CHECK_EQ(fs.write_new_file(root / "a.", "x", 1, ec), CreateResult::Exists);
    CHECK_OK(fs.create_directories(root / "e " / "f.", ec), ec);
    FolderHandle e = folder_calls::open_folder_at(w.root, "e ", ec);
    CHECK_OK(e.is_open(), ec);
    CHECK_OK(folder_calls::status_at(e, "f.", st, ec), ec);
    CHECK(st.type == EntryType::Directory);
    CHECK(!folder_calls::status_at(w.root, "e", st, ec));
    {
        auto log = fs.open_append(root / "log.", true);
        log->write("line");
    }
    CHECK_EQ(read_held(w.root, "log."), std::string("line"));
    CHECK(!folder_calls::status_at(w.root, "log", st, ec));
    // Removed by path: only the name given goes.
    CHECK_OK(fs.remove_file(root / "a.", ec), ec);
    CHECK(!folder_calls::status_at(w.root, "a.", st, ec));
    CHECK_EQ(read_held(w.root, "a"), std::string("aaaaa"));
    CHECK_OK(fs.remove_file(root / "b ", ec), ec);
    CHECK_EQ(read_held(w.root, "b"), std::string("bb"));
    CHECK_OK(fs.remove_directory(root / "e " / "f.", ec), ec);
    CHECK(!folder_calls::status_at(e, "f.", st, ec));
    e.close();
    CHECK_OK(fs.remove_directory(root / "e ", ec), ec);
    fsys::path inner = root / "d." / "x";
    CHECK_OK(fs.remove_file(inner, ec), ec);
    CHECK_OK(fs.remove_directory(root / "d.", ec), ec);
    CHECK_EQ(read_by_path(root / "d" / "x"), std::string("plain"));
    // And every one of these calls named the path whole.
    recorded::Recording r;
    CHECK_OK(fs.status(root / "c..", false, st, ec), ec);
    CHECK_EQ(st.size, std::int64_t(4));
    bool seen = false;
    for (const recorded::Call& c : r.calls()) {
        seen = seen || c.name.ends_with(L"\\c..");
    }
    CHECK(seen);
}
