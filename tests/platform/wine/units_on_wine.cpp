// The Qt-free Windows units beside the file calls, run: the desktop's
// settings and link handler, the installer's start, the download's storage
// and the per-user folders.

#include "recorded_calls.h"
#include "wine_check.h"
#include "wine_tree.h"

#include "platform/desktop.h"
#include "platform/download_storage.h"
#include "platform/folder_handle.h"
#include "platform/installer_launch.h"
#include "platform/kernel_lock.h"
#include "platform/path_roots.h"
#include "platform/user_folders.h"

#include <windows.h>

#include <optional>
#include <string>

using namespace mervak;
using namespace mervak::platform;
namespace fsys = std::filesystem;

namespace {

bool is_whole_path(const fsys::path& p) {
    return path_roots::is_absolute(std::wstring_view(p.native()), path_roots::Style::Windows);
}

// Sets (or, with nullptr, unsets) an environment variable until the end of the scope.
class Variable {
public:
    Variable(const wchar_t* name, const wchar_t* value) : name_(name) {
        wchar_t old[32768];
        const DWORD n = ::GetEnvironmentVariableW(name, old, 32768);
        if (n > 0 && n < 32768) {
            old_ = std::wstring(old, n);
        }
        ::SetEnvironmentVariableW(name, value);
    }
    ~Variable() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

private:
    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

} // namespace

WINE_CASE(user_folders_from_the_environment_or_the_shell) {
    {
        Variable app(L"APPDATA", L"D:\\Roam");
        Variable local(L"LOCALAPPDATA", L"D:\\Local");
        CHECK(user_data_folder() == fsys::path(L"D:\\Roam\\Mervak"));
        CHECK(user_state_folder() == fsys::path(L"D:\\Local\\Mervak"));
    }
    // Unset, empty or relative: never a folder relative to the current one.
    for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), L"", L"Roaming"}) {
        Variable app(L"APPDATA", value);
        Variable local(L"LOCALAPPDATA", value);
        Variable home(L"USERPROFILE", value);
        const fsys::path data = user_data_folder();
        const fsys::path state = user_state_folder();
        CHECK(is_whole_path(data));
        CHECK(is_whole_path(state));
        CHECK_EQ(data.filename(), fsys::path("Mervak"));
        CHECK_EQ(state.filename(), fsys::path("Mervak"));
        CHECK(data != state);
    }
}

WINE_CASE(user_folders_where_the_shell_answers_none) {
    // Then the home folder's AppData, or, with no whole home folder either,
    // the folder for temporaries: never a folder relative to the current one.
    recorded::Recording r;
    r.no_known_folders = true;
    Variable app(L"APPDATA", nullptr);
    Variable local(L"LOCALAPPDATA", L"Local");
    const struct {
        const wchar_t* home;
        bool below_home;
    } rows[] = {
        {L"D:\\Home", true}, {L"Home", false}, {L"\\Home", false},
        {L"D:Home", false},  {nullptr, false},
    };
    for (const auto& row : rows) {
        Variable home(L"USERPROFILE", row.home);
        const fsys::path data = user_data_folder();
        const fsys::path state = user_state_folder();
        CHECK(is_whole_path(data) && is_whole_path(state));
        if (row.below_home) {
            CHECK(data == fsys::path(L"D:\\Home\\AppData\\Roaming\\Mervak"));
            CHECK(state == fsys::path(L"D:\\Home\\AppData\\Local\\Mervak"));
        } else {
            CHECK(data.native().find(L"Home") == std::wstring::npos);
            CHECK_EQ(data.filename(), fsys::path("Mervak"));
        }
    }
}

WINE_CASE(the_machine_lock_folder_is_never_relative) {
    wine_tree::Tree t;
    const fsys::path f = t.mkdir("f");
    for (const wchar_t* value : {L"ProgramData", L"\\ProgramData", L"C:ProgramData", L""}) {
        Variable data(L"ProgramData", value);
        recorded::Recording r;
        std::error_code ec;
        auto lock = KernelLock::open_folder(f, ec);
        CHECK(lock != nullptr);
        CHECK_EQ(lock->lock(LockMode::Shared, ec), KernelLock::Result::Taken);
        bool made = false;
        for (const recorded::Call& c : r.calls()) {
            if (c.what == "CreateDirectoryW" || c.name.ends_with(L".lock")) {
                made = true;
                CHECK(c.name.starts_with(L"\\\\?\\C:\\ProgramData\\Mervak"));
            }
        }
        CHECK(made);
    }
}

WINE_CASE(desktop_settings_and_links) {
    // Wine answers the animation setting; the link handler is the one installed.
    CHECK(client_area_animation().has_value());
    std::string opened;
    const LinkHandler before = replace_link_handler([&opened](const std::string& target) {
        opened = target;
        return true;
    });
    CHECK(open_link("https://example.invalid/ä"));
    CHECK_EQ(opened, std::string("https://example.invalid/ä"));
    replace_link_handler(before);
    // What the system's handler refuses before it asks the shell.
    CHECK(!system_open_link(""));
    CHECK(!system_open_link(std::string("C:\\\xff\xfe")));
}

WINE_CASE(the_installer_is_held_and_a_missing_one_not_started) {
    wine_tree::Tree t;
    CHECK(native_shell_launcher().available());
    std::error_code ec;
    CHECK(!native_shell_launcher().open_file(t.root() / "missing-setup.exe", ec));
    CHECK(ec);
    const fsys::path setup = t.write("setup.exe", "MZ");
    {
        HeldFile held(setup);
        // Nobody writes, renames or removes it while it is checked and started.
        CHECK(!::DeleteFileW(setup.c_str()));
        CHECK(!::MoveFileExW(setup.c_str(), (t.root() / "other.exe").c_str(), 0));
        CHECK(::CreateFileW(setup.c_str(), GENERIC_WRITE, 7, nullptr, OPEN_EXISTING, 0, nullptr) ==
              INVALID_HANDLE_VALUE);
    }
    CHECK(::DeleteFileW(setup.c_str()));
    try {
        HeldFile folder(t.root());
        wine_check::fail(__FILE__, __LINE__, "a folder was held as an installer");
    } catch (const OsError&) {
    }
}

WINE_CASE(the_download_lands_in_a_new_file) {
    wine_tree::Tree t;
    std::int64_t bytes = -1;
    std::error_code ec;
    CHECK_OK(native_download_storage().free_space(t.root(), bytes, ec), ec);
    CHECK(bytes > 0);
    CHECK(!native_download_storage().free_space(t.root() / "missing", bytes, ec));
    std::error_code ignored;
    FolderHandle dir = folder_calls::open_folder(t.root(), ignored);
    CHECK(dir.is_open());
    t.write("update.part", "old bytes");
    {
        auto out = download_storage().create_output_at(dir, "update.part");
        out->write("new");
    }
    CHECK_EQ(wine_tree::read_all(t.root() / "update.part"), std::string("new"));
    // A new output never opens a file already there.
    try {
        new_output_file_at(dir, "update.part");
        wine_check::fail(__FILE__, __LINE__, "an existing file was taken as a new output");
    } catch (const OsError&) {
    }
    t.mkdir("folder.part");
    try {
        download_storage().create_output_at(dir, "folder.part");
        wine_check::fail(__FILE__, __LINE__, "a folder was taken as an output");
    } catch (const OsError&) {
    }
    CHECK(fsys::is_directory(t.root() / "folder.part"));
    CHECK(is_out_of_space(std::error_code(ERROR_DISK_FULL, std::system_category())));
    CHECK(!is_out_of_space(std::error_code(ERROR_ACCESS_DENIED, std::system_category())));
}
