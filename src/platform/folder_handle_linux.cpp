// The POSIX side of held folders, and the one form of every call in a folder:
// relative to a descriptor, a held folder's or AT_FDCWD for a whole path.
#include "platform/folder_handle.h"

#include "platform/input_file.h"
#include "platform/os_error.h"
#include "platform/posix_calls.h"
#include "platform/posix_open.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <linux/openat2.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace mervak::platform {

namespace {

std::atomic<NoReplaceRenameCall> g_no_replace_rename{nullptr};
std::atomic<HardLinkCall> g_hard_link{nullptr};
std::atomic<bool> g_openat2_missing{false};
std::atomic<bool> g_named_copies{false};

// The mark of an unfinished copy of this program's: an extended attribute that
// holds the file's own inode number, so that a mark carried over to another
// file (a copy of it, kept attributes and all) does not count.
constexpr const char* kUnfinishedMark = "user.mervak.unfinished-copy";

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool fails(std::error_code& ec, int value) {
    ec.assign(value, std::system_category());
    return false;
}

bool succeeds(std::error_code& ec) {
    ec.clear();
    return true;
}

EntryType type_of_mode(mode_t mode) {
    if (S_ISREG(mode)) {
        return EntryType::Regular;
    }
    if (S_ISDIR(mode)) {
        return EntryType::Directory;
    }
    if (S_ISLNK(mode)) {
        return EntryType::Symlink;
    }
    return EntryType::Other;
}

int fd_of(const FolderHandle& h) {
    return static_cast<int>(h.native());
}

posix::FileId id_of(const struct stat& st) {
    return {st.st_dev, st.st_ino};
}

// Whether `name` of `dir` is the open file `fd`.
bool name_shows_file(int dir, const char* name, int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && posix::name_shows(dir, name, id_of(st));
}

// A held folder from an open descriptor; closes it again when it cannot be read.
FolderHandle adopt(int fd, path shown, std::error_code& ec) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        ec.assign(errno, std::system_category());
        ::close(fd);
        return {};
    }
    ec.clear();
    return FolderHandle(fd, std::move(shown), static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino));
}

// openat2 beneath `dir` without any link; -1 with errno ENOSYS where the kernel
// does not have it.
int open_beneath(int dir, const char* relative) {
    if (g_openat2_missing.load(std::memory_order_relaxed)) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(kFolderFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (;;) {
        const long fd = ::syscall(SYS_openat2, dir, relative, &how, sizeof how);
        if (fd >= 0 || errno != EINTR) {
            return static_cast<int>(fd);
        }
    }
}

// One step of open_folder_steps: `name` of `dir`, never a link.
int open_step(int dir, const char* name, int flags) {
    int fd = -1;
    do {
        fd = ::openat(dir, name, flags | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && errno == ENOTDIR) {
        // O_DIRECTORY answers ENOTDIR for a link at the name as for a file: its
        // own status tells which.
        struct stat st;
        const bool link =
            ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
        errno = link ? ELOOP : ENOTDIR;
    }
    return fd;
}

// The fields a listing's status is read for, and no more: a file system that
// has to fetch the others (a network one) need not.
constexpr unsigned kListedFields =
    STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE | STATX_MTIME | STATX_CTIME;

// One name lookup in the open folder per status, instead of a whole path walk;
// false when it fails.
bool read_status(int dir, const char* name, struct statx& st) {
    return ::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kListedFields, &st) == 0;
}

// The birth time a statx record carries; 0 where the file system gave none.
std::int64_t birth_ns_of(const struct statx& st) {
    if ((st.stx_mask & STATX_BTIME) == 0) {
        return 0;
    }
    return static_cast<std::int64_t>(st.stx_btime.tv_sec) * 1000000000 +
           static_cast<std::int64_t>(st.stx_btime.tv_nsec);
}

// The fields a status is read for: what stat gives, and the birth time where
// the file system keeps one.
constexpr unsigned kStatusFields = STATX_BASIC_STATS | STATX_BTIME;

// The status fields of a statx record read with kStatusFields.
void fill_statx(const struct statx& st, Status& out) noexcept {
    out.type = type_of_mode(st.stx_mode);
    out.size = static_cast<std::int64_t>(st.stx_size);
    out.mtime =
        static_cast<double>(st.stx_mtime.tv_sec) + static_cast<double>(st.stx_mtime.tv_nsec) / 1e9;
    out.ctime_ns = static_cast<std::int64_t>(st.stx_ctime.tv_sec) * 1000000000 +
                   static_cast<std::int64_t>(st.stx_ctime.tv_nsec);
    out.device = static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    out.inode = static_cast<std::uint64_t>(st.stx_ino);
    out.inode_high = 0;
    out.birth_ns = birth_ns_of(st);
    out.hidden = false;
    out.junction = false;
    out.folder_link = false;
    out.mode = static_cast<std::uint32_t>(st.stx_mode & 07777);
    out.links = static_cast<std::uint64_t>(st.stx_nlink);
}

void take_status(const struct statx& st, DirEntry& e) {
    e.has_status = true;
    fill_statx(st, e.status);
    if (S_ISREG(st.stx_mode)) {
        e.has_size = true;
        e.size = e.status.size;
    }
}

// The listed entry's status, when it is a regular file or a folder.
void read_status(int dir, const char* name, DirEntry& e) {
    struct statx st;
    if (read_status(dir, name, st) && (S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode))) {
        take_status(st, e);
    }
}

// What the open file `fd` (of status `st`) carries of the mark: marked only for
// itself; a file system without extended attributes can keep none.
CopyMark mark_of(int fd, const struct stat& st) {
    char value[32];
    const ssize_t n = ::fgetxattr(fd, kUnfinishedMark, value, sizeof value);
    if (n < 0) {
        return errno == ENOTSUP || errno == ENOSYS ? CopyMark::Unmarkable : CopyMark::Unmarked;
    }
    return n > 0 && std::string_view(value, static_cast<std::size_t>(n)) ==
                        std::to_string(static_cast<unsigned long long>(st.st_ino))
               ? CopyMark::Marked
               : CopyMark::Unmarked;
}

bool carries_mark(int fd, const struct stat& st) {
    return mark_of(fd, st) == CopyMark::Marked;
}

// Marks a named temporary as this program's; where the file system keeps no
// such attributes it stays unmarked (and is never swept).
void mark_as_unfinished(int fd) {
    struct stat st;
    if (::fstat(fd, &st) == 0) {
        const std::string value = std::to_string(static_cast<unsigned long long>(st.st_ino));
        ::fsetxattr(fd, kUnfinishedMark, value.data(), value.size(), XATTR_CREATE);
    }
}

constexpr std::size_t kCopyBlock = 1 << 20;

// A block buffer left unfilled: no larger than the file needs, at most one block.
struct CopyBuffer {
    explicit CopyBuffer(off_t file_size)
        : size(file_size >= static_cast<off_t>(kCopyBlock)
                   ? kCopyBlock
                   : std::max<std::size_t>(static_cast<std::size_t>(file_size) + 1, 4096)),
          bytes(new char[size]) {}
    std::size_t size;
    std::unique_ptr<char[]> bytes;
};

// Copies from the current offsets of both files until `limit` bytes went over
// (none: to the end) or the source ended (`ended`), one block at a time;
// `should_stop` is asked before each block is written.
bool copy_span(int in, int out, off_t limit, CopyBuffer& buffer, const StopTest& should_stop,
               int& err, bool& ended) {
    off_t done = 0;
    while (limit < 0 || done < limit) {
        std::size_t want = buffer.size;
        if (limit >= 0) {
            want = std::min<std::size_t>(want, static_cast<std::size_t>(limit - done));
        }
        const ssize_t got = ::read(in, buffer.bytes.get(), want);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            err = errno;
            return false;
        }
        if (got == 0) {
            ended = true;
            return true;
        }
        if (should_stop && should_stop()) {
            err = ECANCELED;
            return false;
        }
        if (!write_all(out, buffer.bytes.get(), static_cast<std::size_t>(got), err)) {
            return false;
        }
        done += got;
    }
    return true;
}

// Copies every byte of `in` to the empty file `out`. A file that may hold holes
// is copied by its data only, where the system tells data from holes, so the
// holes stay holes in the copy; any other file is read front to back.
bool copy_file_data(int in, const struct ::stat& st, int out, const StopTest& should_stop,
                    int& err) {
    try {
        CopyBuffer buffer(st.st_size);
        bool ended = false;
        if (static_cast<off_t>(st.st_blocks) * 512 >= st.st_size) {
            return copy_span(in, out, -1, buffer, should_stop, err, ended); // no room for holes
        }
        off_t pos = 0;
        for (;;) {
            const off_t data = ::lseek(in, pos, SEEK_DATA);
            if (data < 0) {
                if (errno == ENXIO) {
                    break; // only a hole, if anything, from here to the end
                }
                if (pos == 0 && (errno == EINVAL || errno == EOPNOTSUPP)) {
                    // No seeking by data here (a special file system): the plain way.
                    ::lseek(in, 0, SEEK_SET);
                    return copy_span(in, out, -1, buffer, should_stop, err, ended);
                }
                err = errno;
                return false;
            }
            const off_t hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0) {
                err = errno;
                return false;
            }
            if (::lseek(in, data, SEEK_SET) < 0 || ::lseek(out, data, SEEK_SET) < 0) {
                err = errno;
                return false;
            }
            if (!copy_span(in, out, hole - data, buffer, should_stop, err, ended)) {
                return false;
            }
            pos = ::lseek(out, 0, SEEK_CUR);
            if (ended || pos < 0) {
                if (pos < 0) {
                    err = errno;
                    return false;
                }
                return true; // the source got shorter while it was copied
            }
        }
        // A hole at the end has no data to write: the size says it.
        const off_t end = ::lseek(in, 0, SEEK_END);
        if (end < 0) {
            err = errno;
            return false;
        }
        if (end > pos && ::ftruncate(out, end) != 0) {
            err = errno;
            return false;
        }
        return true;
    } catch (const std::bad_alloc&) {
        err = ENOMEM;
        return false;
    }
}

// --- the kind of a volume ---------------------------------------------------------------

// statfs magic numbers (linux/magic.h and the drivers), written here so that
// older kernel headers build too.
constexpr std::uint64_t kMsdosMagic = 0x4d44;     // msdos, vfat (FAT12/16/32)
constexpr std::uint64_t kExfatMagic = 0x2011BAB0; // the kernel's exfat
constexpr std::uint64_t kNtfsMagic = 0x5346544e;  // the old kernel ntfs
constexpr std::uint64_t kNtfs3Magic = 0x7366746e; // ntfs3
constexpr std::uint64_t kFuseMagic = 0x65735546;
constexpr std::uint64_t kCifsMagic = 0xFF534D42;
constexpr std::uint64_t kSmb2Magic = 0xFE534D42;
constexpr std::uint64_t kOverlayMagic = 0x794c7630;

// The name of a file system as its magic tells it (the common ones), where the
// mount table cannot be read.
std::string_view name_of_magic(std::uint64_t magic) {
    switch (magic) {
    case 0xEF53:
        return "ext4";
    case 0x9123683E:
        return "btrfs";
    case 0x58465342:
        return "xfs";
    case 0x01021994:
        return "tmpfs";
    case kOverlayMagic:
        return "overlay";
    case 0xF2F52010:
        return "f2fs";
    case 0x2FC12FC1:
        return "zfs";
    case 0x6969:
        return "nfs";
    case kMsdosMagic:
        return "vfat";
    case kExfatMagic:
        return "exfat";
    case kNtfsMagic:
        return "ntfs";
    case kNtfs3Magic:
        return "ntfs3";
    default:
        return {};
    }
}

// A line of /proc/self/mountinfo, as far as the kind of a volume needs it.
struct MountLine {
    std::uint64_t mount_id = 0;
    unsigned major = 0;
    unsigned minor = 0;
    std::string type;    // "fuseblk", "fuse.sshfs", "cifs", ...
    std::string source;  // "/dev/sdb1", "fusefat", "//server/share"
    std::string options; // the super block's options
};

// The mount `st` is on: by its mount ID where the kernel tells it, else the
// last mount of its device. False where the table cannot be read.
bool find_mount(const struct statx& st, MountLine& out) {
    std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (f == nullptr) {
        return false;
    }
    const bool by_id = (st.stx_mask & STATX_MNT_ID) != 0;
    bool found = false;
    char* line = nullptr;
    std::size_t room = 0;
    while (::getline(&line, &room, f) > 0) {
        std::string_view text(line);
        MountLine m;
        unsigned long long id = 0;
        unsigned major = 0;
        unsigned minor = 0;
        if (std::sscanf(line, "%llu %*u %u:%u", &id, &major, &minor) != 3) {
            continue;
        }
        if (by_id ? id != st.stx_mnt_id
                  : (major != st.stx_dev_major || minor != st.stx_dev_minor)) {
            continue;
        }
        // The optional fields end at " - "; type, source and options follow.
        const std::size_t dash = text.find(" - ");
        if (dash == std::string_view::npos) {
            continue;
        }
        std::string_view rest = text.substr(dash + 3);
        auto field = [&rest] {
            const std::size_t end = rest.find_first_of(" \n");
            const std::string_view f = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            return std::string(f);
        };
        m.mount_id = id;
        m.major = major;
        m.minor = minor;
        m.type = field();
        m.source = field();
        m.options = field();
        out = std::move(m);
        found = true;
        if (by_id) {
            break;
        }
    }
    std::free(line);
    std::fclose(f);
    return found;
}

// The file system on the block device `source` by its first sector (what a
// FUSE mount of type "fuseblk" serves): "exfat", "ntfs", "vfat", or empty
// where it cannot be read or is none of these. udev's record of it first,
// which anybody may read.
std::string block_device_kind(const MountLine& m) {
    const std::string udev =
        "/run/udev/data/b" + std::to_string(m.major) + ":" + std::to_string(m.minor);
    if (std::FILE* f = std::fopen(udev.c_str(), "re")) {
        char buf[512];
        std::string kind;
        while (std::fgets(buf, sizeof buf, f) != nullptr) {
            std::string_view l(buf);
            constexpr std::string_view key = "E:ID_FS_TYPE=";
            if (l.substr(0, key.size()) == key) {
                l.remove_prefix(key.size());
                kind = std::string(l.substr(0, l.find('\n')));
                break;
            }
        }
        std::fclose(f);
        if (!kind.empty()) {
            return kind;
        }
    }
    if (m.source.empty() || m.source.front() != '/') {
        return {};
    }
    const int fd = ::open(m.source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    char sector[512];
    const ssize_t n = ::pread(fd, sector, sizeof sector, 0);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof sector)) {
        return {};
    }
    const std::string_view boot(sector, sizeof sector);
    if (boot.substr(3, 8) == "EXFAT   ") {
        return "exfat";
    }
    if (boot.substr(3, 8) == "NTFS    ") {
        return "ntfs";
    }
    if (boot.substr(82, 5) == "FAT32" || boot.substr(54, 3) == "FAT") {
        return "vfat";
    }
    return {};
}

bool is_fat_name(std::string_view name) {
    return name == "vfat" || name == "msdos" || name == "fat" || name == "exfat" ||
           name == "fusefat" || name == "exfat-fuse" || name == "umsdos";
}

bool is_ntfs_name(std::string_view name) {
    return name == "ntfs" || name == "ntfs-3g" || name == "ntfs3" || name == "lowntfs-3g";
}

bool has_option(std::string_view options, std::string_view option) {
    while (!options.empty()) {
        const std::size_t comma = options.find(',');
        if (options.substr(0, comma) == option) {
            return true;
        }
        options = comma == std::string_view::npos ? std::string_view() : options.substr(comma + 1);
    }
    return false;
}

VolumeKind volume_kind_of(int fd, const struct statfs& fs, const struct statx& st) {
    VolumeKind out;
    const auto magic = static_cast<std::uint64_t>(fs.f_type);
    // The mount table names it (once per volume, as the answer is kept); the
    // magic where the table cannot be read.
    out.name = std::string(name_of_magic(magic));
    {
        MountLine m;
        if (find_mount(st, m)) {
            out.name = m.type;
            if (magic == kFuseMagic) {
                // "fuse.NAME" names what serves it; "fuseblk" only a block device.
                const std::size_t dot = m.type.find('.');
                std::string served =
                    dot == std::string::npos ? std::string() : m.type.substr(dot + 1);
                if (served.empty() && m.type == "fuseblk") {
                    served = block_device_kind(m);
                }
                if (!served.empty()) {
                    out.name = "fuse." + served;
                }
                // A FUSE file system numbers its files as it likes (most per
                // mount); only NTFS's own numbers are known to last.
                out.stable_ids = is_ntfs_name(served);
            } else if (magic == kCifsMagic || magic == kSmb2Magic) {
                // Without the server's numbers the client makes them up.
                out.stable_ids = !has_option(m.options, "noserverino");
            }
        } else if (magic == kFuseMagic) {
            out.name = "fuse";
            out.stable_ids = false;
        }
    }
    if (magic == kMsdosMagic || magic == kExfatMagic) {
        out.stable_ids = false; // the place of the entry, made again at each mount
    }
    if (out.name.rfind("fuse.", 0) == 0 && is_fat_name(out.name.substr(5))) {
        out.stable_ids = false;
    }
    // A union file system copies a file of a lower layer up when it is first
    // changed or renamed: the copy keeps the inode number but is born anew, so
    // a birth time there says nothing of which file it is.
    out.birth_times = (st.stx_mask & STATX_BTIME) != 0 && magic != kOverlayMagic &&
                      out.name != "overlay" && out.name != "aufs" &&
                      out.name != "fuse.fuse-overlayfs";
    // Extended attributes work where asking for one that is not there says so.
    errno = 0;
    const bool attributes = ::fgetxattr(fd, kUnfinishedMark, nullptr, 0) >= 0 ||
                            (errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS);
    out.marks = attributes;
    return out;
}

// What each volume met answered, by its type, device and mount: asked once.
struct VolumeKey {
    std::uint64_t magic = 0;
    std::uint64_t device = 0;
    std::uint64_t mount = 0;
    friend bool operator==(const VolumeKey&, const VolumeKey&) = default;
};

class VolumeKindCache {
public:
    bool find(const VolumeKey& key, VolumeKind& out) {
        std::lock_guard lock(mutex_);
        for (const auto& [k, v] : kinds_) {
            if (k == key) {
                out = v;
                return true;
            }
        }
        return false;
    }
    void keep(const VolumeKey& key, const VolumeKind& kind) {
        std::lock_guard lock(mutex_);
        if (kinds_.size() >= 64) {
            kinds_.erase(kinds_.begin());
        }
        kinds_.emplace_back(key, kind);
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<VolumeKey, VolumeKind>> kinds_;
};

VolumeKindCache& volume_kind_cache() {
    static VolumeKindCache cache;
    return cache;
}

} // namespace

void fill_status(const struct ::stat& st, Status& out) noexcept {
    out.type = type_of_mode(st.st_mode);
    out.size = static_cast<std::int64_t>(st.st_size);
    out.mtime =
        static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
    out.ctime_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 +
                   static_cast<std::int64_t>(st.st_ctim.tv_nsec);
    out.device = static_cast<std::uint64_t>(st.st_dev);
    out.inode = static_cast<std::uint64_t>(st.st_ino);
    // No hidden mark and no junctions here: dot names are hidden by name alone.
    out.hidden = false;
    out.junction = false;
    out.folder_link = false;
    out.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    out.links = static_cast<std::uint64_t>(st.st_nlink);
}

void FolderHandle::close() noexcept {
    if (native_ != NONE) {
        ::close(static_cast<int>(native_));
        native_ = NONE;
    }
}

bool is_link_error(const std::error_code& ec) noexcept {
    return (ec.category() == std::system_category() || ec.category() == std::generic_category()) &&
           ec.value() == ELOOP;
}

bool is_not_a_folder_error(const std::error_code& ec) noexcept {
    return (ec.category() == std::system_category() || ec.category() == std::generic_category()) &&
           ec.value() == ENOTDIR;
}

void set_no_replace_rename_for_testing(NoReplaceRenameCall call) {
    g_no_replace_rename.store(call);
}

void set_hard_link_for_testing(HardLinkCall call) {
    g_hard_link.store(call);
}

void set_openat2_missing_for_testing(bool missing) {
    g_openat2_missing.store(missing);
}

void set_named_copies_for_testing(bool named) {
    g_named_copies.store(named);
}

void WrittenCopy::release() noexcept {
    if (file_ != NONE) {
        ::close(static_cast<int>(file_));
        file_ = NONE;
    }
    temp_name_.clear();
}

void WrittenCopy::discard() noexcept {
    if (file_ == NONE) {
        return;
    }
    // An unnamed copy goes with its descriptor; a named one by its name, and only
    // while that name still shows it.
    const int folder = static_cast<int>(folder_);
    if (!temp_name_.empty() &&
        name_shows_file(folder, temp_name_.c_str(), static_cast<int>(file_))) {
        ::unlinkat(folder, temp_name_.c_str(), 0);
    }
    release();
}

namespace posix {

bool status_at(int dir, const char* name, bool follow_links, Status& out,
               std::error_code& ec) noexcept {
    struct statx st;
    const int flags = AT_NO_AUTOMOUNT | (follow_links ? 0 : AT_SYMLINK_NOFOLLOW);
    if (::statx(dir, name, flags, kStatusFields, &st) != 0) {
        return fails(ec, errno);
    }
    fill_statx(st, out);
    return succeeds(ec);
}

bool make_folder_at(int dir, const char* name, std::error_code& ec) noexcept {
    if (::mkdirat(dir, name, 0777) != 0) {
        return fails(ec, errno);
    }
    return succeeds(ec);
}

namespace {

// Whether a hard link failed because the file system makes none (or none of a
// folder), not because of what stands at either name.
bool no_hard_links(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
}

// Whether making a placeholder failed because the file system cannot, not
// because of what stands at the name.
bool cannot_hold_a_name(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EINVAL;
}

// Some file systems (fusefat) stamp a renamed file with the time of the rename:
// the file that `source` was before its rename, now `to` of `to_dir`, gets its
// own access and modification times back, so that it stays the file it was.
// The times go through the file itself, opened and seen to be that very file;
// a failure leaves it as it is.
void keep_times_after_rename(int to_dir, const char* to, const struct stat& source) {
    auto same_times = [&source](const struct stat& st) {
        return st.st_mtim.tv_sec == source.st_mtim.tv_sec &&
               st.st_mtim.tv_nsec == source.st_mtim.tv_nsec &&
               st.st_atim.tv_sec == source.st_atim.tv_sec &&
               st.st_atim.tv_nsec == source.st_atim.tv_nsec;
    };
    // A look first: most volumes keep the times, and nothing more is asked.
    struct stat now;
    if (!S_ISREG(source.st_mode) || ::fstatat(to_dir, to, &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(now.st_mode) || same_times(now)) {
        return;
    }
    const int fd = ::openat(to_dir, to, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat held;
    if (::fstat(fd, &held) == 0 && held.st_dev == source.st_dev && held.st_ino == source.st_ino &&
        !same_times(held)) {
        const struct timespec times[2] = {source.st_atim, source.st_mtim};
        ::futimens(fd, times);
    }
    ::close(fd);
}

// The rename where the file system can neither refuse to replace nor link: the
// name `to` is taken by a placeholder of the source's kind (an empty file, or
// an empty folder for a folder), made exclusively and opened, so that its
// identity is known; right before the rename its name must still show it, and
// the rename then replaces nothing but it. A failed rename takes the
// placeholder away again.
int rename_over_placeholder(int from_dir, const char* from, int to_dir, const char* to) {
    struct stat source;
    if (::fstatat(from_dir, from, &source, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    const bool folder = S_ISDIR(source.st_mode);
    // Recorded before it exists: a process killed before the rename over it
    // leaves a placeholder that the next run knows for its own.
    if (!PlaceholderNotice::tell()) {
        return PLACEHOLDER_REFUSED;
    }
    int held = -1;
    if (folder) {
        if (::mkdirat(to_dir, to, 0700) != 0) {
            return cannot_hold_a_name(errno) ? NO_SAFE_RENAME : errno;
        }
        held = ::openat(to_dir, to, kFolderFlags);
    } else {
        held = ::openat(to_dir, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (held < 0) {
            return cannot_hold_a_name(errno) ? NO_SAFE_RENAME : errno;
        }
    }
    const int flags = folder ? AT_REMOVEDIR : 0;
    struct stat made;
    if (held < 0 || ::fstat(held, &made) != 0) {
        const int err = errno;
        if (held >= 0) {
            ::close(held);
        }
        if (folder) {
            ::unlinkat(to_dir, to, AT_REMOVEDIR); // only ever an empty folder
        }
        return err;
    }
    // Let go of before the rename: a FUSE file system keeps a replaced file that
    // is still open aside under a hidden name of its own.
    ::close(held);
    const posix::FileId placeholder = id_of(made);
    PlaceholderNotice::made();
    int err = 0;
    if (!posix::name_shows(to_dir, to, placeholder)) {
        err = EEXIST; // someone else's now: it stays
    } else if (::renameat(from_dir, from, to_dir, to) != 0) {
        err = errno;
    } else {
        keep_times_after_rename(to_dir, to, source);
    }
    if (err != 0 && posix::name_shows(to_dir, to, placeholder)) {
        ::unlinkat(to_dir, to, flags);
    }
    if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS) {
        return NO_SAFE_RENAME;
    }
    return err;
}

} // namespace

int rename_without_replacing(int from_dir, const char* from, int to_dir, const char* to) noexcept {
    const NoReplaceRenameCall call = g_no_replace_rename.load();
    const int rc = call ? call(from_dir, from, to_dir, to)
                        : ::renameat2(from_dir, from, to_dir, to, RENAME_NOREPLACE);
    if (rc == 0) {
        return 0;
    }
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) {
        return err;
    }
    // The file system cannot rename without replacing. A hard link never
    // replaces either (it fails on anything at `to`, a dangling link included)
    // and never crosses volumes; dropping the old name then completes the move.
    const HardLinkCall link = g_hard_link.load();
    if ((link ? link(from_dir, from, to_dir, to) : ::linkat(from_dir, from, to_dir, to, 0)) != 0) {
        const int link_err = errno;
        return no_hard_links(link_err) ? rename_over_placeholder(from_dir, from, to_dir, to)
                                       : link_err;
    }
    // Both names show the file now, with the times it had (a link changes none).
    struct stat source;
    const bool known = ::fstatat(from_dir, from, &source, AT_SYMLINK_NOFOLLOW) == 0;
    if (::unlinkat(from_dir, from, 0) != 0) {
        const int unlink_err = errno;
        ::unlinkat(to_dir, to, 0); // back to one name, where the file was
        return unlink_err;
    }
    if (known) {
        keep_times_after_rename(to_dir, to, source);
    }
    return 0;
}

bool rename_at(int from_dir, const char* from, int to_dir, const char* to,
               std::error_code& ec) noexcept {
    if (const int err = rename_without_replacing(from_dir, from, to_dir, to)) {
        if (err == NO_SAFE_RENAME) {
            ec = no_safe_rename_error();
            return false;
        }
        if (err == PLACEHOLDER_REFUSED) {
            ec = placeholder_refused_error();
            return false;
        }
        return fails(ec, err);
    }
    return succeeds(ec);
}

bool remove_file_at(int dir, const char* name, std::error_code& ec) noexcept {
    if (::unlinkat(dir, name, 0) != 0) {
        return fails(ec, errno);
    }
    return succeeds(ec);
}

bool remove_folder_at(int dir, const char* name, std::error_code& ec) noexcept {
    if (::unlinkat(dir, name, AT_REMOVEDIR) != 0) {
        return fails(ec, errno);
    }
    return succeeds(ec);
}

CreateResult write_new_file_at(int dir, const char* name, const void* data, std::size_t n,
                               std::error_code& ec) noexcept {
    const int fd = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        ec.assign(errno, std::system_category());
        return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
    }
    int err = 0;
    const bool written = write_all(fd, static_cast<const char*>(data), n, err);
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ec.assign(written ? errno : err, std::system_category());
        ::unlinkat(dir, name, 0); // our own file, created exclusively above
        return CreateResult::Failed;
    }
    ec.clear();
    return CreateResult::Created;
}

namespace {

// Calls `each(name, d_type)` for every entry of the folder open at `dir`, from
// where its descriptor stands, but "." and "..". The entries come straight from
// getdents64 into a buffer on the stack: a listing through opendir() would also
// read the folder's status and allocate a buffer of its own for every folder.
// Throws OsError.
template <typename Each> void for_each_entry(int dir, const path& shown, Each each) {
    alignas(struct dirent64) char buffer[32768];
    for (;;) {
        const ssize_t got = ::getdents64(dir, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == ENOENT) {
                return; // a folder removed while open: empty, as readdir() tells it
            }
            throw OsError(errno, shown);
        }
        if (got == 0) {
            return;
        }
        for (ssize_t at = 0; at < got;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(buffer + at);
            at += d->d_reclen;
            if (d->d_ino == 0) {
                continue; // a removed entry, as readdir() passes it over
            }
            const char* n = d->d_name;
            if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) {
                continue;
            }
            each(n, d->d_type);
        }
    }
}

// The next entry of a listing read into `room`, `used` of them filled so far:
// one left there by an earlier listing (the room of its texts kept, so that a
// thread listing folder after folder allocates next to nothing), or a new one.
DirEntry& next_entry(std::vector<DirEntry>& room, std::size_t& used) {
    if (used == room.size()) {
        ++used;
        return room.emplace_back();
    }
    DirEntry& e = room[used++];
    std::string name = std::move(e.name);
    path full = std::move(e.full_path);
    e = DirEntry();
    name.clear();
    full.clear();
    e.name = std::move(name);
    e.full_path = std::move(full);
    return e;
}

// An entry's type as the listing tells it: Other where it does not tell
// (DT_UNKNOWN), as for anything but a file, a folder or a link.
EntryType type_of_listed(unsigned char d_type) {
    switch (d_type) {
    case DT_REG:
        return EntryType::Regular;
    case DT_DIR:
        return EntryType::Directory;
    case DT_LNK:
        return EntryType::Symlink;
    default:
        return EntryType::Other;
    }
}

// The path of an entry whose status the listing did not read: a link, a file
// gone before its status was read, anything but a file or a folder.
void give_path(const std::string& prefix, bool needs_slash, DirEntry& e, std::string& full) {
    full.clear();
    full.reserve(prefix.size() + 1 + e.name.size());
    full.append(prefix);
    if (needs_slash) {
        full.push_back('/');
    }
    full.append(e.name);
    e.full_path = full;
}

// One instance per detail, so that the loop carries no test it does not need.
template <Detail detail>
std::size_t read_listing_as(int dir, const path& shown, std::vector<DirEntry>& room) {
    static_assert(detail != Detail::Sizes, "sizes are read by read_listing_with_statuses");
    constexpr bool folders_only = detail == Detail::FoldersOnly;
    const std::string& prefix = shown.native();
    const bool needs_slash = !prefix.empty() && prefix.back() != '/';
    std::size_t used = 0;
    std::string full;
    for_each_entry(dir, shown, [&](const char* n, unsigned char d_type) {
        if (folders_only && d_type != DT_DIR && d_type != DT_UNKNOWN) {
            return; // known not to be a folder: nothing to build
        }
        // Built where it is kept: an entry is large, and most are kept.
        DirEntry& e = next_entry(room, used);
        e.name = n;
        e.has_listing_flags = true; // no hidden mark, no junctions here
        e.type = type_of_listed(d_type);
        if (d_type == DT_UNKNOWN) {
            struct statx st;
            e.type = read_status(dir, n, st) ? type_of_mode(st.stx_mode) : EntryType::Other;
        }
        if (folders_only && e.type != EntryType::Directory) {
            --used;
            return;
        }
        give_path(prefix, needs_slash, e, full);
    });
    return used;
}

// A folder of at least this many entries has its statuses read in parts of
// kPartSize, where the walk can spread them.
constexpr std::size_t kSpreadFrom = 1024;
constexpr std::size_t kPartSize = 256;

// The listing with the status of each regular file and folder: the names and
// types first, then the statuses, those of a large folder in parts through
// `spread` when given (each part fills its own entries).
std::size_t read_listing_with_statuses(int dir, const path& shown, std::vector<DirEntry>& room,
                                       const PartRunner& spread) {
    std::size_t used = 0;
    for_each_entry(dir, shown, [&](const char* n, unsigned char d_type) {
        DirEntry& e = next_entry(room, used);
        e.name = n;
        e.has_listing_flags = true;      // no hidden mark, no junctions here
        e.type = type_of_listed(d_type); // DT_UNKNOWN: the status tells
    });
    const std::string& prefix = shown.native();
    const bool needs_slash = !prefix.empty() && prefix.back() != '/';
    auto read_statuses = [&](std::size_t begin, std::size_t end) {
        std::string full;
        for (std::size_t i = begin; i < end; ++i) {
            DirEntry& e = room[i];
            switch (e.type) {
            case EntryType::Regular:
            case EntryType::Directory:
                read_status(dir, e.name.c_str(), e);
                break;
            case EntryType::Other: {
                // Untold by the listing, or anything but a file, a folder or a
                // link: the status tells which.
                struct statx st;
                if (read_status(dir, e.name.c_str(), st)) {
                    e.type = type_of_mode(st.stx_mode);
                    if (S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode)) {
                        take_status(st, e);
                    }
                }
                break;
            }
            default:
                break;
            }
            // An entry whose status came with the listing needs no path of its
            // own: a path (its text and each of its parts) costs more than the
            // status's one lookup in the open folder.
            if (!e.has_status) {
                give_path(prefix, needs_slash, e, full);
            }
        }
    };
    if (!spread || used < kSpreadFrom) {
        read_statuses(0, used);
        return used;
    }
    // A folder of thousands of files is a long listing for one thread: its
    // statuses are read in parts, by every thread the walk has.
    const std::size_t parts = (used + kPartSize - 1) / kPartSize;
    spread(parts, [&](std::size_t part) {
        read_statuses(part * kPartSize, std::min(used, (part + 1) * kPartSize));
    });
    return used;
}

} // namespace

namespace {

// What a size walk reads of an entry's status, and no more.
constexpr unsigned kSizeFields = STATX_TYPE | STATX_MODE | STATX_NLINK | STATX_INO | STATX_SIZE;

void take_size_status(int dir, const char* name, SizeListing::Entry& e) {
    struct statx st;
    if (::statx(dir, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kSizeFields, &st) != 0) {
        return; // a regular file stays unsized
    }
    if (e.type == EntryType::Other) {
        e.type = type_of_mode(st.stx_mode); // the listing did not tell
    }
    const bool regular = S_ISREG(st.stx_mode);
    if (!regular && !S_ISDIR(st.stx_mode)) {
        return;
    }
    if (regular && e.type == EntryType::Regular) {
        e.sized = true;
        e.size = static_cast<std::int64_t>(st.stx_size);
    }
    e.device = static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor));
    e.inode = static_cast<std::uint64_t>(st.stx_ino);
    e.links = static_cast<std::uint64_t>(st.stx_nlink);
}

} // namespace

void read_size_listing(int dir, const path& shown, SizeListing& out, const PartRunner& spread) {
    out.entries.clear();
    out.names.clear();
    for_each_entry(dir, shown, [&](const char* n, unsigned char d_type) {
        const std::size_t size = std::char_traits<char>::length(n);
        SizeListing::Entry& e = out.entries.emplace_back();
        e.name_at = static_cast<std::uint32_t>(out.names.size());
        e.name_size = static_cast<std::uint32_t>(size);
        out.names.append(n, size + 1);
        e.type = type_of_listed(d_type);
        if (d_type == DT_UNKNOWN) {
            e.sized = true; // for now: its status tells its type
        }
    });
    auto read_statuses = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            SizeListing::Entry& e = out.entries[i];
            const bool unknown = e.type == EntryType::Other && e.sized;
            if (e.type == EntryType::Regular || e.type == EntryType::Directory || unknown) {
                e.sized = false;
                take_size_status(dir, out.names.data() + e.name_at, e);
            }
        }
    };
    const std::size_t count = out.entries.size();
    if (!spread || count < kSpreadFrom) {
        read_statuses(0, count);
        return;
    }
    // A folder of thousands of files is a long listing for one thread: its
    // statuses are read in parts, by every thread the walk has.
    const std::size_t parts = (count + kPartSize - 1) / kPartSize;
    spread(parts, [&](std::size_t part) {
        read_statuses(part * kPartSize, std::min(count, (part + 1) * kPartSize));
    });
}

std::size_t read_listing_into(int listing, const path& shown, Detail detail,
                              std::vector<DirEntry>& room, const PartRunner& spread) {
    switch (detail) {
    case Detail::Sizes:
        return read_listing_with_statuses(listing, shown, room, spread);
    case Detail::FoldersOnly:
        return read_listing_as<Detail::FoldersOnly>(listing, shown, room);
    case Detail::Types:
        break;
    }
    return read_listing_as<Detail::Types>(listing, shown, room);
}

std::vector<DirEntry> read_listing(int listing, const path& shown, Detail detail) {
    std::vector<DirEntry> entries;
    entries.resize(read_listing_into(listing, shown, detail, entries));
    return entries;
}

int open_folder_steps(int dir, const path& relative) noexcept {
    int current = -1;
    for (auto it = relative.begin(); it != relative.end(); ++it) {
        const std::string& name = it->native();
        if (name.empty()) {
            continue; // a doubled or trailing separator
        }
        if (name == "/" || name == "." || name == "..") {
            if (current >= 0) {
                ::close(current);
            }
            errno = EINVAL; // only names below the folder
            return -1;
        }
        auto rest = std::next(it);
        while (rest != relative.end() && rest->native().empty()) {
            ++rest;
        }
        const int from = current >= 0 ? current : dir;
        const int next = open_step(from, name.c_str(), rest == relative.end() ? O_RDONLY : O_PATH);
        const int err = errno;
        if (current >= 0) {
            ::close(current);
        }
        if (next < 0) {
            errno = err;
            return -1;
        }
        current = next;
    }
    if (current < 0) {
        errno = EINVAL;
    }
    return current;
}

bool name_shows(int dir, const char* name, const FileId& id) noexcept {
    struct stat named;
    return ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == id.device &&
           named.st_ino == id.inode;
}

int open_copy_source(int dir, const path& name, struct ::stat& st, std::error_code& ec) noexcept {
    int fd = -1;
    try {
        // Opens without waiting and must be a regular file.
        fd = open_regular_file_at(dir, name, O_RDONLY);
    } catch (const OsError& e) {
        ec = e.code();
        return -1;
    } catch (const std::bad_alloc&) {
        fails(ec, ENOMEM);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fails(ec, err);
        return -1;
    }
    return fd;
}

int create_copy_file(int dir, const char* name) noexcept {
    return ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

bool write_copy(int in, const struct ::stat& st, int out, const StopTest& should_stop,
                int& err) noexcept {
    if (!copy_file_data(in, st, out, should_stop, err)) {
        return false;
    }
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out, times) != 0) {
        err = errno;
        return false;
    }
    // A file system that keeps no permission bits (a FUSE mount of FAT) refuses
    // to be told them: the copy lands with what it has.
    if (::fchmod(out, st.st_mode & 0777) != 0 && errno != ENOSYS && errno != EOPNOTSUPP &&
        errno != EPERM) {
        err = errno;
        return false;
    }
    return true;
}

bool land_named_copy(int dir, const char* temp, const char* name, const FileId& written,
                     std::error_code& ec) noexcept {
    if (!name_shows(dir, temp, written)) {
        ec = copy_replaced_error(); // what stands there now is not ours: it stays
        return false;
    }
    if (const int err = rename_without_replacing(dir, temp, dir, name)) {
        if (err == NO_SAFE_RENAME) {
            ec = no_safe_rename_error();
            return false;
        }
        if (err == PLACEHOLDER_REFUSED) {
            ec = placeholder_refused_error();
            return false;
        }
        return fails(ec, err); // taken: the copy may land under another name
    }
    if (!name_shows(dir, name, written)) {
        // Swapped in between the look and the rename: what landed goes back
        // where it was put, and the copy has failed. That placeholder is the
        // temporary's own name, not the one the caller recorded.
        const PlaceholderNotice unrecorded(nullptr);
        rename_without_replacing(dir, name, dir, temp);
        ec = copy_replaced_error();
        return false;
    }
    return succeeds(ec);
}

} // namespace posix

namespace folder_calls {

FolderHandle open_folder(const path& p, std::error_code& ec) noexcept {
    const int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ec.assign(errno, std::system_category());
        return {};
    }
    return adopt(fd, p, ec);
}

FolderHandle open_folder_at(const FolderHandle& parent, const path& relative,
                            std::error_code& ec) noexcept {
    if (relative.empty() || relative.is_absolute()) {
        ec.assign(EINVAL, std::system_category());
        return {};
    }
    int fd = open_beneath(fd_of(parent), relative.c_str());
    // Without openat2, the names one at a time; the same where it answered
    // ENOTDIR, which a link at the last name gives as well as a file: the walk
    // tells the two apart.
    if (fd < 0 && (errno == ENOSYS || errno == E2BIG || errno == ENOTDIR)) {
        fd = posix::open_folder_steps(fd_of(parent), relative);
    }
    if (fd < 0) {
        // An escape that RESOLVE_BENEATH refused is no folder below the parent.
        ec.assign(errno == EXDEV ? EINVAL : errno, std::system_category());
        return {};
    }
    return adopt(fd, parent.shown_path() / relative, ec);
}

bool folder_status(const FolderHandle& dir, Status& out, std::error_code& ec) noexcept {
    struct statx st;
    if (::statx(fd_of(dir), "", AT_EMPTY_PATH, kStatusFields, &st) != 0) {
        return fails(ec, errno);
    }
    fill_statx(st, out);
    return succeeds(ec);
}

bool status_at(const FolderHandle& dir, const path& name, Status& out,
               std::error_code& ec) noexcept {
    return posix::status_at(fd_of(dir), name.c_str(), false, out, ec);
}

bool make_folder_at(const FolderHandle& dir, const path& name, std::error_code& ec) noexcept {
    return posix::make_folder_at(fd_of(dir), name.c_str(), ec);
}

bool rename_at(const FolderHandle& from_dir, const path& from_name, const FolderHandle& to_dir,
               const path& to_name, std::error_code& ec) noexcept {
    return posix::rename_at(fd_of(from_dir), from_name.c_str(), fd_of(to_dir), to_name.c_str(), ec);
}

bool remove_file_at(const FolderHandle& dir, const path& name, std::error_code& ec) noexcept {
    return posix::remove_file_at(fd_of(dir), name.c_str(), ec);
}

bool remove_folder_at(const FolderHandle& dir, const path& name, std::error_code& ec) noexcept {
    return posix::remove_folder_at(fd_of(dir), name.c_str(), ec);
}

std::vector<DirEntry> list_folder(const FolderHandle& dir) {
    // From the front whatever was read before.
    if (::lseek(fd_of(dir), 0, SEEK_SET) < 0) {
        throw OsError(errno, dir.shown_path());
    }
    return posix::read_listing(fd_of(dir), dir.shown_path(), posix::Detail::Types);
}

CreateResult write_new_file_at(const FolderHandle& dir, const path& name, const void* data,
                               std::size_t n, std::error_code& ec) noexcept {
    return posix::write_new_file_at(fd_of(dir), name.c_str(), data, n, ec);
}

WrittenCopy copy_file_at(const FolderHandle& from_dir, const path& from_name,
                         const FolderHandle& to_dir, const path& temp_name, std::error_code& ec,
                         const StopTest& should_stop) noexcept {
    struct stat st;
    const int in = posix::open_copy_source(fd_of(from_dir), from_name, st, ec);
    if (in < 0) {
        return {};
    }
    // Without a name where the file system allows, so nobody can put anything in
    // its place before it lands; else under its temporary name, marked as ours.
    // Owner-only until the copy is whole: the source's bits come last.
    int out = -1;
    path named;
    if (!g_named_copies.load(std::memory_order_relaxed)) {
        out = ::openat(fd_of(to_dir), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (out < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL &&
            errno != ENOSYS) {
            const int err = errno;
            ::close(in);
            fails(ec, err);
            return {};
        }
    }
    if (out < 0) {
        out = posix::create_copy_file(fd_of(to_dir), temp_name.c_str());
        if (out < 0) {
            const int err = errno;
            ::close(in);
            fails(ec, err); // a temporary in the way is left alone
            return {};
        }
        named = temp_name;
        mark_as_unfinished(out);
    }
    WrittenCopy copy(out, fd_of(to_dir), std::move(named));
    int err = 0;
    const bool ok = posix::write_copy(in, st, out, should_stop, err);
    ::close(in);
    if (!ok) {
        copy.discard();
        fails(ec, err);
        return {};
    }
    ec.clear();
    return copy;
}

bool land_copy_at(WrittenCopy& copy, const path& name, std::error_code& ec) noexcept {
    if (!copy.is_open()) {
        return fails(ec, EBADF);
    }
    const int fd = static_cast<int>(copy.native());
    const int dir = static_cast<int>(copy.folder());
    if (copy.temp_name().empty()) {
        // Linked by its descriptor: the file written, whatever happened around it,
        // and never over anything.
        if (::linkat(fd, "", dir, name.c_str(), AT_EMPTY_PATH) != 0) {
            int err = errno;
            if (err == ENOENT || err == EPERM) {
                // Linking by descriptor alone needs a privilege; the process's own
                // view of the descriptor does not.
                try {
                    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
                    err =
                        ::linkat(AT_FDCWD, proc.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0
                            ? 0
                            : errno;
                } catch (const std::bad_alloc&) {
                    err = ENOMEM;
                }
            }
            if (err != 0) {
                return fails(ec, err);
            }
        }
        copy.release();
        return succeeds(ec);
    }
    struct stat written;
    if (::fstat(fd, &written) != 0) {
        ec = copy_replaced_error(); // unknown: never renamed on a guess
        return false;
    }
    if (!posix::land_named_copy(dir, copy.temp_name().c_str(), name.c_str(), id_of(written), ec)) {
        return false;
    }
    ::fremovexattr(fd, kUnfinishedMark);
    copy.release();
    return true;
}

bool remove_unfinished_copy_at(const FolderHandle& dir, const path& name,
                               std::error_code& ec) noexcept {
    // Opening a regular file to read changes nothing, and never waits.
    const int fd = ::openat(fd_of(dir), name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return fails(ec, errno);
    }
    struct stat st;
    const bool ours = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && carries_mark(fd, st) &&
                      posix::name_shows(fd_of(dir), name.c_str(), id_of(st));
    ::close(fd);
    if (!ours) {
        ec = not_ours_error();
        return false;
    }
    return posix::remove_file_at(fd_of(dir), name.c_str(), ec);
}

bool copy_mark_at(const FolderHandle& dir, const path& name, CopyMark& out,
                  std::error_code& ec) noexcept {
    const int fd = ::openat(fd_of(dir), name.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return fails(ec, errno);
    }
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return fails(ec, err);
    }
    out = S_ISREG(st.st_mode) ? mark_of(fd, st) : CopyMark::Unmarked;
    ::close(fd);
    return succeeds(ec);
}

bool volume_kind(const FolderHandle& dir, VolumeKind& out, std::error_code& ec) noexcept {
    const int fd = fd_of(dir);
    struct statfs fs;
    if (::fstatfs(fd, &fs) != 0) {
        return fails(ec, errno);
    }
    struct statx st;
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_MNT_ID, &st) != 0) {
        return fails(ec, errno);
    }
    const VolumeKey key{static_cast<std::uint64_t>(fs.f_type),
                        static_cast<std::uint64_t>(makedev(st.stx_dev_major, st.stx_dev_minor)),
                        (st.stx_mask & STATX_MNT_ID) != 0 ? st.stx_mnt_id : 0};
    try {
        if (volume_kind_cache().find(key, out)) {
            return succeeds(ec);
        }
        out = volume_kind_of(fd, fs, st);
        volume_kind_cache().keep(key, out);
    } catch (const std::bad_alloc&) {
        return fails(ec, ENOMEM);
    }
    return succeeds(ec);
}

bool same_volume(const FolderHandle& a, const FolderHandle& b, bool& out,
                 std::error_code& ec) noexcept {
    // A rename between two mounts fails even where one file system lies under
    // both (a bind mount): the mounts tell, where the kernel names them.
    struct statx sa;
    struct statx sb;
    if (::statx(fd_of(a), "", AT_EMPTY_PATH, STATX_MNT_ID, &sa) != 0 ||
        ::statx(fd_of(b), "", AT_EMPTY_PATH, STATX_MNT_ID, &sb) != 0) {
        return fails(ec, errno);
    }
    out = sa.stx_dev_major == sb.stx_dev_major && sa.stx_dev_minor == sb.stx_dev_minor;
    if ((sa.stx_mask & sb.stx_mask & STATX_MNT_ID) != 0) {
        out = out && sa.stx_mnt_id == sb.stx_mnt_id;
    }
    return succeeds(ec);
}

} // namespace folder_calls

} // namespace mervak::platform
