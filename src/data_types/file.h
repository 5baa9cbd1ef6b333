#pragma once

// One listed file with cached content fingerprints, and the grouping of files by
// identical content through the size, prefix and content tiers.

#include "platform/listed_folder.h"
#include "utils/file_content_hash.h"
#include "utils/ordered_map.h"

#include <QString>
#include <QStringView>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace mervak {

namespace platform {
struct Status;
}

inline constexpr std::int64_t PREFIX_HASH_SIZE = 65536;
inline constexpr std::int64_t PREFIX_TIER_MIN_SIZE = 1048576;

// The text before a file's name (its folder, with the separator), shared by the
// records of one folder: many files, one copy. Read-only once made, so records
// on several threads may share it.
class FolderText {
public:
    FolderText() = default;
    explicit FolderText(QStringView text);
    explicit FolderText(QString&& text);
    // With the folder kept open by its listing, taken over: it closes with the
    // last record of the folder, unless taken off before (take_listed()).
    FolderText(QString&& text, platform::ListedFolder listed);
    FolderText(const FolderText& other) noexcept : block_(other.block_) { retain(); }
    FolderText(FolderText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    FolderText& operator=(FolderText other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~FolderText() { release(); }

    QStringView view() const { return block_ ? QStringView(block_->text) : QStringView(); }
    // The folder as its listing keeps it open, or ListedFolder::NONE.
    platform::ListedFolder::Native listed() const noexcept {
        return block_ ? block_->listed.native() : platform::ListedFolder::NONE;
    }
    // Takes that folder off the text and every copy of it (none where there was none).
    platform::ListedFolder take_listed() noexcept {
        return block_ ? std::move(block_->listed) : platform::ListedFolder();
    }

private:
    struct Block {
        std::atomic<std::uint32_t> refs{1};
        QString text;
        platform::ListedFolder listed;
    };
    void retain() const noexcept {
        if (block_) {
            block_->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void release() noexcept;

    Block* block_ = nullptr;
};

// Hands the records of one listing their folder texts: a path whose folder is
// one met lately shares its text. A walk gives a folder's files one after the
// other, apart from the subfolders' files between them, so the folders kept are
// the chain of the latest one's ancestors that were met.
class FolderTexts {
public:
    FolderTexts() = default;
    // Begins with `first` (a listed folder's own text, kept open, say).
    explicit FolderTexts(FolderText first) { chain_.push_back(std::move(first)); }

    FolderText folder_of(QStringView folder);

private:
    std::vector<FolderText> chain_;
};

// A value that may be missing, kept in the value's own bytes: `Kind::none()`
// stands for no value. A run holds a record per listed file, each with two of
// these, so the flag word of std::optional (8 bytes each, with its padding) is
// saved; otherwise it reads and writes as a std::optional<T> does.
template <typename T, typename Kind> class PackedOptional {
public:
    constexpr PackedOptional() = default;
    constexpr PackedOptional(std::nullopt_t) {}
    constexpr PackedOptional(T v) : v_(v) {}
    constexpr PackedOptional(const std::optional<T>& v) : v_(v ? *v : Kind::none()) {}

    constexpr PackedOptional& operator=(std::nullopt_t) {
        v_ = Kind::none();
        return *this;
    }
    constexpr PackedOptional& operator=(T v) {
        v_ = v;
        return *this;
    }

    constexpr bool has_value() const { return !Kind::is_none(v_); }
    constexpr explicit operator bool() const { return has_value(); }
    constexpr const T& operator*() const { return v_; }
    T value() const {
        if (!has_value()) {
            throw std::bad_optional_access();
        }
        return v_;
    }
    constexpr T value_or(T other) const { return has_value() ? v_ : other; }
    constexpr void reset() { v_ = Kind::none(); }
    constexpr operator std::optional<T>() const {
        return has_value() ? std::optional<T>(v_) : std::nullopt;
    }

    friend constexpr bool operator==(const PackedOptional& a, const PackedOptional& b) {
        return std::optional<T>(a) == std::optional<T>(b);
    }
    friend constexpr bool operator==(const PackedOptional& a, const std::optional<T>& b) {
        return std::optional<T>(a) == b;
    }

private:
    T v_ = Kind::none();
};

// No size: below any a file can have.
struct NoSize {
    static constexpr std::int64_t none() { return INT64_MIN; }
    static constexpr bool is_none(std::int64_t v) { return v == INT64_MIN; }
};
// No time: not a number, which no file's time is.
struct NoTime {
    static constexpr double none() { return std::numeric_limits<double>::quiet_NaN(); }
    static constexpr bool is_none(double v) { return v != v; }
};

using OptionalSize = PackedOptional<std::int64_t, NoSize>;
using OptionalTime = PackedOptional<double, NoTime>;

class File {
public:
    // Reads the status of `path` once, following links. A failed read, or a target
    // that is no regular file (a pipe, a device), leaves size and modified empty and
    // marks the record unreadable; it never throws.
    explicit File(const QString& path);
    // The same from a status already read with links followed (by the folder
    // walker, while it listed the file's folder); none: read it now. `folders`:
    // the listing's shared folder texts, or none for a text of its own.
    File(const QString& path, const platform::Status* listed, FolderTexts* folders = nullptr);
    // The same from the listed status of the file `name` in `folder` (its text
    // ends in a separator; `name` holds none): the record that the path
    // folder + name would make, without that path's text.
    File(FolderText folder, QStringView name, const platform::Status& listed);

    File(const File& other);
    File(File&& other) noexcept;
    File& operator=(const File& other);
    File& operator=(File&& other) noexcept;
    ~File();

    // The file's path exactly as it was given.
    QString path() const;
    // The last component of the path (no file-system access).
    QString name() const;
    // The folder of the file as its listing kept it open (ListedFolder::NONE:
    // none): the file is then read from it, by its name there.
    platform::ListedFolder::Native listed_folder() const noexcept { return folder_.listed(); }
    // Takes that folder off this record and the other records of its listing
    // (none where there was none), which are read by their paths from then on.
    platform::ListedFolder take_listed_folder() noexcept { return folder_.take_listed(); }
    // The name in UTF-8 (what the name is on Linux), into `out`.
    void name_utf8(std::string& out) const;
    // Lets go of the path's text and the fingerprints, for a record that a run
    // is done with before it ends: it names no file after this.
    void let_go_of_text() noexcept {
        folder_ = FolderText();
        tail_.reset();
        prefix_at_ = 0;
        content_at_ = 0;
    }

    OptionalSize size;
    OptionalTime modified;

    // Identity from the same status read (0 when it failed): tells a link from
    // the file it reaches, and one file listed twice.
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // The change time from the same status read (ns since 1970; 0 when unknown):
    // a rewrite in place shows here even when size and mtime are put back.
    std::int64_t changed_ns = 0;

    bool unreadable = false;
    // Set by the lister when the listing reported the entry as a symbolic link.
    bool listed_as_link = false;

private:
    // Beside the two flags above, in the same word.
    mutable bool prefix_reached_end_ = false;
    // Where each fingerprint is kept: 0 not yet, else its place (1 or 2) among
    // the digests in `tail_`. A small file's prefix read that saw its end is its
    // content's digest too: both name one place.
    mutable std::uint8_t prefix_at_ = 0;
    mutable std::uint8_t content_at_ = 0;

public:
    // Cached fingerprints; a failure caches nothing and passes on as OsError.
    QString prefix_hash() const { return digest_to_hex(prefix_digest()); }
    QString content_hash() const { return digest_to_hex(content_digest()); }
    const Digest& prefix_digest() const;
    // `stop`, `also_stop`: see file_content_digest (a read that a cancel may end
    // passes them).
    const Digest& content_digest(const std::atomic<bool>* stop = nullptr,
                                 const std::atomic<bool>* also_stop = nullptr) const;
    bool has_prefix_digest() const { return prefix_at_ != 0; }
    bool has_content_digest() const { return content_at_ != 0; }

private:
    void take_path(const QString& path, FolderTexts* folders);
    void take_status(const platform::Status* st);

    friend struct FileCacheAccess; // the grouping's readers fill the caches

    std::uint8_t digest_count() const { return std::max(prefix_at_, content_at_); }
    // Keeps `d` in a new place among the digests and answers it.
    std::uint8_t keep(const Digest& d) const;
    void set_prefix(const Digest& d, bool reached_end) const;
    void set_content(const Digest& d) const;
    Digest* digests() const;
    void append_name(QString& out) const;
    // What `read` makes of the file opened for reading: from its listed folder
    // when that is kept open, else by its path. Failures name the path.
    template <typename Read> Digest read_digest(const Read& read) const;

    FolderText folder_;
    // The rest of the record in one block: the name's length and form (4 bytes),
    // the digests computed so far (most records never need one: their size is
    // unique), then the name: a byte a unit when every unit fits one, else its
    // UTF-16 units. None when there is neither.
    mutable std::unique_ptr<std::uint8_t[]> tail_;
};

// A digest's first 8 bytes as one number, in the digests' own order.
inline std::uint64_t digest_lead(const Digest& d) {
    std::uint64_t v = 0;
    for (std::size_t b = 0; b < 8; ++b) {
        v = (v << 8) | d[b];
    }
    return v;
}

// Places 0 to n - 1 gathered by equal digest (`digest_of(k)`, a Digest, whose
// first 8 bytes are `leads[k]`): every gathering of two or more, its places
// ascending, the gatherings in the order of their first places. The sort compares
// the leads, side by side, and reaches the digests themselves only to confirm a run
// of equal ones (or to sort out the rare run of contents that share those bytes).
template <typename DigestOf>
std::vector<std::vector<std::uint32_t>> places_by_equal_digest(std::vector<std::uint64_t> leads,
                                                               const DigestOf& digest_of) {
    struct Entry {
        std::uint64_t lead;
        std::uint32_t place;
    };
    std::vector<Entry> order(leads.size());
    for (std::size_t k = 0; k < leads.size(); ++k) {
        order[k] = {leads[k], static_cast<std::uint32_t>(k)};
    }
    std::vector<std::uint64_t>().swap(leads);
    // Within one lead the places stay ascending.
    std::sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) {
        return a.lead != b.lead ? a.lead < b.lead : a.place < b.place;
    });
    std::vector<std::vector<std::uint32_t>> gathered;
    auto keep = [&](std::size_t begin, std::size_t end) {
        std::vector<std::uint32_t>& places = gathered.emplace_back();
        places.reserve(end - begin);
        for (std::size_t i = begin; i < end; ++i) {
            places.push_back(order[i].place);
        }
    };
    for (std::size_t i = 0; i < order.size();) {
        std::size_t j = i + 1;
        while (j < order.size() && order[j].lead == order[i].lead) {
            ++j;
        }
        if (j - i >= 2) {
            const Digest& d = digest_of(order[i].place);
            bool one_content = true;
            for (std::size_t m = i + 1; m < j && one_content; ++m) {
                one_content = digest_of(order[m].place) == d;
            }
            if (one_content) {
                keep(i, j);
            } else {
                const auto first = order.begin() + static_cast<std::ptrdiff_t>(i);
                const auto last = order.begin() + static_cast<std::ptrdiff_t>(j);
                std::sort(first, last, [&](const Entry& a, const Entry& b) {
                    const Digest& da = digest_of(a.place);
                    const Digest& db = digest_of(b.place);
                    return da < db || (da == db && a.place < b.place);
                });
                for (std::size_t m = i; m < j;) {
                    std::size_t e = m + 1;
                    while (e < j && digest_of(order[e].place) == digest_of(order[m].place)) {
                        ++e;
                    }
                    if (e - m >= 2) {
                        keep(m, e);
                    }
                    m = e;
                }
            }
        }
        i = j;
    }
    std::sort(gathered.begin(), gathered.end(),
              [](const auto& a, const auto& b) { return a.front() < b.front(); });
    return gathered;
}

// The same, the leads read from the digests.
template <typename DigestOf>
std::vector<std::vector<std::uint32_t>> places_by_equal_digest(std::uint32_t n,
                                                               const DigestOf& digest_of) {
    std::vector<std::uint64_t> leads(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        leads[k] = digest_lead(digest_of(k));
    }
    return places_by_equal_digest(std::move(leads), digest_of);
}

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
ContentGroups group_files_with_identical_content(std::vector<File*> files,
                                                 const ProgressCallback& on_progress = {},
                                                 const CancelTest& should_cancel = {},
                                                 int reader_threads = 0);

// Leaves out every record that was listed as a symbolic link when the file it
// reaches (same device and inode) is listed too under its own path, or is reached
// by an earlier listed link already: a link is no second copy of its target, and
// two links to one file are one copy. Order is kept.
std::vector<File*> without_links_to_listed_files(const std::vector<File*>& files);

// Closes the folders that `records` keep open from their listings, on a pooled
// thread: a run that has read what it reads needs them no more, and closing
// thousands of them as the last record of each goes would hold up the thread
// that lets go of the records.
void let_go_of_listed_folders(std::deque<File>& records);

} // namespace mervak
