#pragma once

// One listed file with cached content fingerprints, and the grouping of files by
// identical content through the size, prefix and content tiers.

#include "utils/file_content_hash.h"
#include "utils/ordered_map.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace mervak {

namespace platform {
struct Status;
}

inline constexpr std::int64_t PREFIX_HASH_SIZE = 65536;
inline constexpr std::int64_t PREFIX_TIER_MIN_SIZE = 1048576;

class File {
public:
    // Reads the status of `path` once, following links. A failed read, or a target
    // that is no regular file (a pipe, a device), leaves size and modified empty and
    // marks the record unreadable; it never throws.
    explicit File(QString path);
    // The same from a status already read with links followed (by the folder
    // walker, while it listed the file's folder); none: read it now.
    File(QString path, const platform::Status* listed);

    QString path;
    std::optional<std::int64_t> size;
    std::optional<double> modified;
    bool unreadable = false;

    // Identity from the same status read (0 when it failed): tells a link from
    // the file it reaches, and one file listed twice.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The change time from the same status read (ns since 1970; 0 when unknown):
    // a rewrite in place shows here even when size and mtime are put back.
    std::int64_t changed_ns = 0;
    // Set by the lister when the listing reported the entry as a symbolic link.
    bool listed_as_link = false;

    // The last component of the path (no file-system access).
    QString name() const;

    // Cached fingerprints; a failure caches nothing and passes on as OsError.
    QString prefix_hash() const { return digest_to_hex(prefix_digest()); }
    QString content_hash() const { return digest_to_hex(content_digest()); }
    const Digest& prefix_digest() const;
    // `stop`, `also_stop`: see file_content_digest (a read that a cancel may end
    // passes them).
    const Digest& content_digest(const std::atomic<bool>* stop = nullptr,
                                 const std::atomic<bool>* also_stop = nullptr) const;
    bool has_prefix_digest() const { return prefix_.has_value(); }
    bool has_content_digest() const { return content_.has_value(); }

private:
    void take_status(const platform::Status* st);

    friend struct FileCacheAccess; // the grouping's readers fill the caches
    mutable std::optional<Digest> prefix_;
    mutable std::optional<Digest> content_;
    mutable bool prefix_reached_end_ = false;
};

using ProgressCallback = std::function<void(std::int64_t done, std::int64_t total)>;

// A job's cancel test: the question its walkers and groupings ask at their fixed
// points, on the job's thread. A job that keeps its cancel in a flag hands the
// flag over too, so that a long read looks at it between its blocks, on whatever
// thread it runs: a cancel then lands within one block, not at the end of a file.
class CancelTest {
public:
    CancelTest() = default;
    template <typename F,
              typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, CancelTest> &&
                                          std::is_invocable_r_v<bool, F&>>>
    CancelTest(F&& ask) : ask_(std::forward<F>(ask)) {}

    // Asks `flag` (set from any thread), and lets reads look at it.
    static CancelTest of_flag(const std::atomic<bool>* flag) {
        CancelTest test([flag] { return flag->load(std::memory_order_relaxed); });
        test.flag_ = flag;
        return test;
    }

    explicit operator bool() const { return static_cast<bool>(ask_); }
    bool operator()() const { return ask_(); }
    // The flag behind the question, when there is one.
    const std::atomic<bool>* flag() const { return flag_; }

private:
    std::function<bool()> ask_;
    const std::atomic<bool>* flag_ = nullptr;
};

// Content fingerprint -> two or more records of that content, in the order each
// fingerprint was first obtained; each list in input order.
using ContentGroups = OrderedMap<QString, std::vector<File*>>;

// A cancelled grouping returns an empty map; callers tell it apart by their flag.
//
// The fingerprints are read on `reader_threads` threads (0: one per processor the
// process may run on, at least one where SHA-256 runs in SIMD lanes; 1: all on the
// calling thread), ahead of the calling thread,
// which takes their outcomes in the one fixed order of the tiers. So the groups,
// their order, the warnings, the progress calls, the cancel questions and the
// bytes read are those of a run on one thread, whatever the timing (short of a
// cancel, before which the readers may have read ahead). The callbacks run on the
// calling thread only. A cancel lets every reader go within one block, and the
// call returns once they have. When the cancel test carries its flag, a whole-file
// read looks at it before every block, on the calling thread and on the readers,
// and a set flag ends the call as a cancel does.
ContentGroups group_files_with_identical_content(const std::vector<File*>& files,
                                                 const ProgressCallback& on_progress = {},
                                                 const CancelTest& should_cancel = {},
                                                 int reader_threads = 0);

// Leaves out every record that was listed as a symbolic link when the file it
// reaches (same device and inode) is listed too under its own path, or is reached
// by an earlier listed link already: a link is no second copy of its target, and
// two links to one file are one copy. Order is kept.
std::vector<File*> without_links_to_listed_files(const std::vector<File*>& files);

} // namespace mervak
