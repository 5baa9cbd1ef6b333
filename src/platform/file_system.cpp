/*
 * Supplies the parts of the file-system layer that are the same on each platform: the names of
 * temporary copies, the filling of a caller's listing room, path resolution, a plain tail read and
 * the choice of the FileSystem in use. `listing` wraps the virtual `list`, and a `list` that has
 * read a folder whole can pass its entries to `hand_out`. Several calls on held folders simply go
 * on to folder_calls unless a subclass overrides them.
 */
#include "platform/file_system.h"

#include "platform/folder_handle.h"
#include "platform/input_file.h"

#include <atomic>
#include <cerrno>
#include <variant>
#include <vector>

namespace mervak::platform {

namespace {
std::atomic<FileSystem*> g_replacement{nullptr};

constexpr std::string_view kPartialSuffix = ".mervak-partial";
// The longest name one folder entry may have (bytes on POSIX, UTF-16 units on Windows).
constexpr std::size_t kMaxNameLength = 255;

// Whether cutting a name before unit `c` would split one character.
template <typename Char> bool continues_a_character(Char c) {
    if constexpr (sizeof(Char) == 1) {
        return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
    } else {
        return c >= 0xDC00 && c <= 0xDFFF; // the second half of a surrogate pair
    }
}
} // namespace

path partial_copy_path(const path& target) {
    using string_type = path::string_type;
    static const string_type dot = path(".").native();
    static const string_type suffix = path(std::string(kPartialSuffix)).native();
    string_type name = target.filename().native();
    // The dot takes 1 unit and the suffix 15, which leaves 239 of the 255 for the name.
    const std::size_t room = kMaxNameLength - dot.size() - suffix.size();
    if (name.size() > room) {
        std::size_t cut = room;
        // name[cut] is the first unit to be dropped. While it continues a character, the cut moves
        // back so that the whole character goes: a three-byte one starting at 238 moves the cut
        // from 239 to 238.
        while (cut > 0 && continues_a_character(name[cut])) {
            --cut;
        }
        name.resize(cut);
    }
    return target.parent_path() / (dot + name + suffix);
}

bool is_partial_copy_name(std::string_view name) noexcept {
    // At least one byte must stand between the dot and the suffix: ".a.mervak-partial" (17 bytes)
    // passes, "..mervak-partial" (16) does not.
    return name.size() > kPartialSuffix.size() + 1 && name.front() == '.' &&
           name.ends_with(kPartialSuffix);
}

std::vector<DirEntry> FileSystem::listing(const path& dir, ListingDetail detail) {
    std::vector<DirEntry> entries;
    // `list` fills the vector through the reference and answers how many leading entries are
    // valid; the resize drops whatever lies past them.
    entries.resize(list(dir, {.into = EntriesInto{detail, entries}}));
    return entries;
}

std::size_t FileSystem::hand_out(std::vector<DirEntry>&& entries, const ListingOptions& options) {
    if (const auto* into = std::get_if<EntriesInto>(&options.into)) {
        if (into->detail == ListingDetail::Folders) {
            std::erase_if(entries,
                          [](const DirEntry& e) { return e.type != EntryType::Directory; });
        }
        into->room = std::move(entries);
        return into->room.size();
    }
    SizeListing& out = std::get<SizesInto>(options.into).room;
    out.entries.clear();
    out.names.clear();
    for (const DirEntry& e : entries) {
        SizeListing::Entry& s = out.entries.emplace_back();
        // Offsets rather than pointers, because `names` may move as it grows. The names "a" and
        // "bc" are stored at 0 and 2, each with a zero byte after it that name_size leaves out.
        s.name_at = static_cast<std::uint32_t>(out.names.size());
        s.name_size = static_cast<std::uint32_t>(e.name.size());
        out.names += e.name;
        out.names.push_back('\0');
        s.type = e.type;
        if (e.type != EntryType::Regular && e.type != EntryType::Directory) {
            continue;
        }
        // What the listing did not tell is asked of the entry, once.
        const bool wants_size = e.type == EntryType::Regular && !e.has_status && !e.has_size;
        Status asked;
        std::error_code ec;
        // A failed status call does not end the listing: the entry stays, with what the listing
        // told and defaults for the rest.
        const bool has_asked = !e.has_status && (wants_size || !e.has_listing_flags) &&
                               entry_status(e, false, asked, ec);
        const Status* flags = e.has_status ? &e.status : has_asked ? &asked : nullptr;
        if (e.has_listing_flags) {
            s.hidden = e.hidden;
            s.junction = e.junction;
        } else if (flags) {
            s.hidden = flags->hidden;
            s.junction = flags->junction;
        }
        // A status asked only for the flags is not used here. A file whose size the listing gave
        // keeps that size, and its device, inode and links stay 0.
        const Status* status = e.has_status              ? &e.status
                               : wants_size && has_asked ? &asked
                                                         : nullptr;
        if (status) {
            s.device = status->device;
            s.inode = status->inode;
            s.links = status->links;
        }
        if (e.type == EntryType::Regular && (status || e.has_size)) {
            s.sized = true;
            s.size = status ? status->size : e.size;
        }
    }
    return out.entries.size();
}

path FileSystem::resolve(const path& p) {
    std::error_code ec;
    // Made absolute first, because weakly_canonical may leave a relative path relative when its
    // first part does not exist.
    path abs = std::filesystem::absolute(p, ec);
    if (ec) {
        throw OsError(ec, p);
    }
    path resolved = std::filesystem::weakly_canonical(abs, ec);
    if (ec) {
        throw OsError(ec, p);
    }
    return resolved;
}

bool FileSystem::remove_unfinished_copy_at(const FolderHandle& dir, const path& name,
                                           std::error_code& ec) noexcept {
    return folder_calls::remove_unfinished_copy_at(dir, name, ec);
}

bool FileSystem::copy_mark_at(const FolderHandle& dir, const path& name, CopyMark& out,
                              std::error_code& ec) noexcept {
    return folder_calls::copy_mark_at(dir, name, out, ec);
}

bool FileSystem::volume_kind_at(const FolderHandle& dir, VolumeKind& out,
                                std::error_code& ec) noexcept {
    return folder_calls::volume_kind(dir, out, ec);
}

bool FileSystem::same_volume_at(const FolderHandle& a, const FolderHandle& b, bool& out,
                                std::error_code& ec) noexcept {
    return folder_calls::same_volume(a, b, out, ec);
}

void AppendFile::take_back_last_write() {
    throw OsError(ENOTSUP, path());
}

// A plain reading from the front: the platforms read only the tail.
std::string FileSystem::read_tail(const path& p, std::size_t n) {
    InputFile in(p);
    std::string kept;
    std::vector<char> block(65536);
    for (;;) {
        const std::size_t got = in.read(block.data(), block.size());
        if (got == 0) {
            break;
        }
        kept.append(block.data(), got);
        // Trimming after each block keeps the text within n + 65536 bytes, however large the file
        // is. With n = 100, a full first block is cut to its last 100 bytes before the next one is
        // added.
        if (kept.size() > n) {
            kept.erase(0, kept.size() - n);
        }
    }
    return kept;
}

FileSystem& fs() {
    // Acquire pairs with the release in the setter, so a thread that sees a replacement also sees
    // it fully built. The replacement must outlive its use, as only its address is kept.
    FileSystem* r = g_replacement.load(std::memory_order_acquire);
    return r ? *r : native_file_system();
}

void set_file_system_for_testing(FileSystem* replacement) {
    g_replacement.store(replacement, std::memory_order_release);
}

} // namespace mervak::platform
