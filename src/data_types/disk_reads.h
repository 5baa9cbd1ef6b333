#pragma once

// Which fingerprint reads lie on disks whose head seeks, and the order in which
// such a disk serves them: one pass over the disk, file after file in the order
// they lie, taking up what is asked for meanwhile as the head passes it.

#include "data_types/file.h"
#include "platform/storage_kind.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

namespace mervak {

class DiskReads {
public:
    // No disk: the read goes to the common readers.
    static constexpr std::uint16_t NONE = UINT16_MAX;
    // More disks than this at once share the common readers.
    static constexpr std::uint16_t MAX_DISKS = 64;

    // The disk that reads `file`, or NONE. The first record of a device asks its
    // kind (on the calling thread; kept for the process).
    std::uint16_t disk_of(const File& file);
    std::uint16_t disks() const { return static_cast<std::uint16_t>(devices_.size()); }
    // Reads every disk's files as memory: none of them goes to a disk reader
    // (where a sample of its reads found their content in memory already).
    void let_go(std::uint16_t disk) { let_go_.at(disk) = true; }
    bool let_go_of(std::uint16_t disk) const { return let_go_.at(disk); }
    // Whether a disk is read in its order even where a sample of its reads finds
    // their content in memory already (platform::seeking_order_forced).
    static bool forced_seeking();

private:
    std::unordered_map<std::uint64_t, std::uint16_t> disk_of_device_;
    std::vector<std::uint64_t> devices_;
    std::vector<bool> let_go_;
};

// Whether reading `bytes` of `file` from its start would move no head: its
// content is in memory already. Opens the file (from its listed folder when that
// is kept); false where it cannot be opened or the system cannot say.
bool content_in_memory(const File& file, std::int64_t bytes);

// Where the files of one disk lie, as an order: the first extent's place where
// the system tells it, else (a disk that told none for the first few files: FUSE,
// a share) the inode numbers, which file systems hand out about in the order
// they lay files down.
class DiskPlaces {
public:
    std::uint64_t place_of(const File& file);

private:
    bool extents_ = true;
    int found_ = 0;
    int missed_ = 0;
};

// The reads of one disk, in the order its head reaches them from where it
// stands: each next read is the first at or past the head, and past the last
// the head goes back to the start (one direction only, so nothing waits more
// than one pass).
class DiskOrder {
public:
    void add(std::uint64_t place, std::size_t read) { waiting_.emplace(place, read); }
    bool empty() const { return waiting_.empty(); }
    std::size_t size() const { return waiting_.size(); }
    // The next read, taken off; SIZE_MAX when none waits.
    std::size_t next();

private:
    std::set<std::pair<std::uint64_t, std::size_t>> waiting_;
    std::uint64_t head_ = 0;
};

} // namespace mervak
