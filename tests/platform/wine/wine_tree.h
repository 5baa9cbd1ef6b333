#pragma once

// The Wine cases' own folders: a fresh one for each case, removed afterwards.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace wine_tree {

namespace fsys = std::filesystem;

// A fresh folder of its own for each case, removed afterwards.
class Tree {
public:
    Tree() {
        static int serial = 0;
        wchar_t base[MAX_PATH + 1];
        ::GetTempPathW(MAX_PATH + 1, base);
        root_ = fsys::path(base) /
                (L"mervak-wine-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                 std::to_wstring(::GetTickCount64()) + L"-" + std::to_wstring(++serial));
        fsys::create_directories(root_);
    }
    ~Tree() {
        // In the long form, which keeps names that end in a dot or a space
        // (Win32 would reach their twins); read-only files would stay.
        const fsys::path whole = L"\\\\?\\" + root_.native();
        std::error_code ec;
        for (fsys::recursive_directory_iterator it(whole, ec), end; !ec && it != end;
             it.increment(ec)) {
            ::SetFileAttributesW(it->path().c_str(), FILE_ATTRIBUTE_NORMAL);
        }
        fsys::remove_all(whole, ec);
    }
    const fsys::path& root() const { return root_; }
    fsys::path mkdir(const fsys::path& rel) const {
        fsys::create_directories(root_ / rel);
        return root_ / rel;
    }
    fsys::path write(const fsys::path& rel, const std::string& data) const {
        std::ofstream out(root_ / rel, std::ios::binary);
        out << data;
        return root_ / rel;
    }

private:
    fsys::path root_;
};

inline std::string read_all(const fsys::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace wine_tree
