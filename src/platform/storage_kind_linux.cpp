#include "platform/storage_kind.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <unistd.h>

namespace mervak::platform {

namespace {

#ifndef SYS_cachestat
#define SYS_cachestat 451
#endif

// The kernel's own records of the cachestat call (Linux 6.5), spelt here for
// headers older than it.
struct CachestatRange {
    std::uint64_t off;
    std::uint64_t len;
};
struct Cachestat {
    std::uint64_t nr_cache;
    std::uint64_t nr_dirty;
    std::uint64_t nr_writeback;
    std::uint64_t nr_evicted;
    std::uint64_t nr_recently_evicted;
};

// "0" or "1" of a queue's rotational flag; none when the file is not there.
std::optional<bool> rotational_flag(const std::string& block_dir) {
    std::ifstream in(block_dir + "/queue/rotational");
    int flag = -1;
    if (!(in >> flag) || (flag != 0 && flag != 1)) {
        return std::nullopt;
    }
    return flag == 1;
}

// A block device by its number: its own queue, or (a partition has none) the
// whole disk's, one folder up in sysfs.
std::optional<StorageKind> block_device_kind(dev_t dev) {
    char link[64];
    std::snprintf(link, sizeof link, "/sys/dev/block/%u:%u", major(dev), minor(dev));
    char resolved[PATH_MAX];
    if (!::realpath(link, resolved)) {
        return std::nullopt;
    }
    const std::string dir(resolved);
    std::optional<bool> rotational = rotational_flag(dir);
    if (!rotational) {
        if (const auto slash = dir.rfind('/'); slash != std::string::npos && slash > 0) {
            rotational = rotational_flag(dir.substr(0, slash));
        }
    }
    if (!rotational) {
        return std::nullopt;
    }
    return *rotational ? StorageKind::Seeking : StorageKind::SolidState;
}

// The mount table's line of the file system numbered `dev`: its type, source and
// options.
struct MountOf {
    std::string type;
    std::string source;
    std::string options;
};

// mountinfo escapes blanks and backslashes in octal.
std::string unescaped(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size()) {
            const std::string digits = s.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out += static_cast<char>(std::strtol(digits.c_str(), nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::optional<MountOf> mount_of(dev_t dev) {
    std::ifstream in("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        if (!(fields >> id >> parent >> numbers) || numbers != wanted) {
            continue;
        }
        std::string field;
        while (fields >> field && field != "-") {
        }
        MountOf m;
        if (fields >> m.type >> m.source >> m.options) {
            m.source = unescaped(m.source);
            m.options = unescaped(m.options);
            return m;
        }
    }
    return std::nullopt;
}

// The value of `key=` among comma-separated options.
std::string option(const std::string& options, const std::string& key) {
    std::size_t at = 0;
    while (at <= options.size()) {
        const std::size_t end = std::min(options.find(',', at), options.size());
        const std::string item = options.substr(at, end - at);
        if (item.rfind(key + "=", 0) == 0) {
            return item.substr(key.size() + 1);
        }
        at = end + 1;
    }
    return {};
}

StorageKind kind_of(dev_t dev, const std::filesystem::path& on_it, int depth) {
    if (major(dev) != 0) {
        return block_device_kind(dev).value_or(StorageKind::Seeking);
    }
    // No block device of its own: memory, another file system's layer, a device
    // named in the mount table, or something that cannot say (FUSE, a share).
    struct statfs fs;
    if (!on_it.empty() && ::statfs(on_it.c_str(), &fs) == 0 &&
        (fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC)) {
        return StorageKind::Memory;
    }
    const std::optional<MountOf> m = mount_of(dev);
    if (!m || depth > 4) {
        return StorageKind::Seeking;
    }
    if (m->type == "tmpfs" || m->type == "ramfs") {
        return StorageKind::Memory;
    }
    if (m->type == "overlay") {
        // Reads of unchanged files go to the lower layers, of changed ones to the
        // upper: the first lower layer stands for the overlay.
        std::string layer = option(m->options, "lowerdir");
        layer = layer.substr(0, layer.find(':'));
        if (layer.empty()) {
            layer = option(m->options, "upperdir");
        }
        struct stat st;
        if (!layer.empty() && ::stat(layer.c_str(), &st) == 0 && st.st_dev != dev) {
            return kind_of(st.st_dev, layer, depth + 1);
        }
        return StorageKind::Seeking;
    }
    if (m->source.rfind("/dev/", 0) == 0) {
        // A file system of its own numbering on a named device (btrfs).
        struct stat st;
        if (::stat(m->source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            return block_device_kind(st.st_rdev).value_or(StorageKind::Seeking);
        }
    }
    return StorageKind::Seeking;
}

} // namespace

StorageKind storage_kind_of_device(std::uint64_t device, const std::filesystem::path& on_it) {
    return kind_of(static_cast<dev_t>(device), on_it, 0);
}

std::optional<std::uint64_t> content_location(std::intptr_t handle) {
    // A map with room for one extent, the one asked for.
    alignas(
        struct fiemap) unsigned char room[sizeof(struct fiemap) + sizeof(struct fiemap_extent)]{};
    auto* map = reinterpret_cast<struct fiemap*>(room);
    map->fm_start = 0;
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_extent_count = 1;
    if (::ioctl(static_cast<int>(handle), FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) {
        return std::nullopt;
    }
    const struct fiemap_extent& e = map->fm_extents[0];
    // Kept in the inode, or not yet written out: no place of its own on the disk.
    if (e.fe_flags & (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DATA_INLINE | FIEMAP_EXTENT_DELALLOC)) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(e.fe_physical);
}

bool content_in_memory(std::intptr_t handle, std::int64_t offset, std::int64_t bytes) {
    if (bytes <= 0) {
        return true;
    }
    const int fd = static_cast<int>(handle);
    static const long page = ::sysconf(_SC_PAGESIZE) > 0 ? ::sysconf(_SC_PAGESIZE) : 4096;
    CachestatRange range{static_cast<std::uint64_t>(offset), static_cast<std::uint64_t>(bytes)};
    Cachestat cs{};
    if (::syscall(SYS_cachestat, fd, &range, &cs, 0) == 0) {
        const std::uint64_t first =
            static_cast<std::uint64_t>(offset) / static_cast<std::uint64_t>(page);
        const std::uint64_t last =
            (static_cast<std::uint64_t>(offset + bytes) + static_cast<std::uint64_t>(page) - 1) /
            static_cast<std::uint64_t>(page);
        return cs.nr_cache >= last - first;
    }
    // An older kernel: one byte at each end read only when in memory already.
    char byte;
    struct iovec v {
        &byte, 1
    };
    for (const std::int64_t at : {offset, offset + bytes - 1}) {
        if (::preadv2(fd, &v, 1, at, RWF_NOWAIT) < 0) {
            return false;
        }
    }
    return true;
}

std::optional<std::uint64_t> storage_bytes_read() {
    std::ifstream in("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (in >> key >> value) {
        if (key == "read_bytes:") {
            return value;
        }
    }
    return std::nullopt;
}

} // namespace mervak::platform
