#include "data_types/file.h"

#include "data_types/hashing_pipeline.h"

#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "utils/executor.h"

#include <QLoggingCategory>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.data_types.file")

struct DigestHash {
    std::size_t operator()(const Digest& d) const noexcept {
        std::size_t h;
        std::memcpy(&h, d.data(), sizeof h);
        return h;
    }
};

// Buckets keyed by a digest, kept in the order each key was first met.
class DigestBuckets {
public:
    void add(const Digest& key, File* file) {
        auto [it, inserted] = index_.try_emplace(key, buckets_.size());
        if (inserted) {
            buckets_.push_back({key, {}});
        }
        buckets_[it->second].second.push_back(file);
    }
    std::vector<std::pair<Digest, std::vector<File*>>>& buckets() { return buckets_; }

private:
    std::vector<std::pair<Digest, std::vector<File*>>> buckets_;
    std::unordered_map<Digest, std::size_t, DigestHash> index_;
};

using Tier = HashingPipeline::Tier;
using Outcome = HashingPipeline::Outcome;

bool is_cancelled(const CancelTest& should_cancel) {
    return should_cancel && should_cancel();
}

std::vector<File*> files_in_colliding_groups(DigestBuckets& buckets) {
    std::vector<File*> out;
    for (auto& [key, members] : buckets.buckets()) {
        if (members.size() >= 2) {
            out.insert(out.end(), members.begin(), members.end());
        }
    }
    return out;
}

// File sizes to their slots, by open addressing in one array that doubles as it
// fills: no node per size, and room in step with the distinct sizes, not the files.
class SizeSlots {
public:
    // The slot of `size`; `next` when the size is new (made so), with true.
    std::pair<std::uint32_t, bool> find_or_add(std::int64_t size, std::uint32_t next) {
        if ((used_ + 1) * 2 > table_.size()) {
            grow();
        }
        const std::size_t mask = table_.size() - 1;
        for (std::size_t i = place_of(size, mask);; i = (i + 1) & mask) {
            Entry& e = table_[i];
            if (e.slot == EMPTY) {
                e = {size, next};
                ++used_;
                return {next, true};
            }
            if (e.size == size) {
                return {e.slot, false};
            }
        }
    }

private:
    static constexpr std::uint32_t EMPTY = UINT32_MAX;
    struct Entry {
        std::int64_t size = 0;
        std::uint32_t slot = EMPTY;
    };

    static std::size_t place_of(std::int64_t size, std::size_t mask) {
        const std::uint64_t h = static_cast<std::uint64_t>(size) * 0x9E3779B97F4A7C15ull;
        return static_cast<std::size_t>(h >> 32) & mask;
    }

    void grow() {
        std::vector<Entry> old = std::move(table_);
        table_.assign(std::max<std::size_t>(64, old.size() * 2), Entry{});
        const std::size_t mask = table_.size() - 1;
        for (const Entry& e : old) {
            if (e.slot != EMPTY) {
                std::size_t i = place_of(e.size, mask);
                while (table_[i].slot != EMPTY) {
                    i = (i + 1) & mask;
                }
                table_[i] = e;
            }
        }
    }

    std::vector<Entry> table_;
    std::size_t used_ = 0;
};

void flag_unreadable(File* file, const Outcome& outcome) {
    // Every read after it would fail alike: the grouping ends, and its run with it.
    if (is_out_of_open_files(outcome.code)) {
        qCWarning(lc, "Stopped: no more files may be opened (%s) at %s", outcome.os_text.c_str(),
                  qUtf8Printable(file->path()));
        throw OutOfOpenFiles(outcome.code, to_native_path(file->path()));
    }
    qCWarning(lc, "Could not read file %s: %s", qUtf8Printable(file->path()),
              outcome.os_text.c_str());
    file->unreadable = true;
}

// A read that found no file free to open is read again here, one file at a
// time, a few times: the readers that run short hand their reads to this
// thread, so a run needs no more open files than a serial one. Only a read
// that finds none even so ends the grouping (flag_unreadable).
Outcome again_if_out_of_files(File* file, Tier tier, Outcome outcome,
                              const CancelTest& should_cancel) {
    constexpr int TRIES = 3;
    for (int i = 0; i < TRIES && !outcome.ok && is_out_of_open_files(outcome.code); ++i) {
        outcome = Outcome{};
        try {
            if (tier == Tier::Prefix) {
                file->prefix_digest();
            } else {
                file->content_digest(should_cancel.flag());
            }
            outcome.ok = true;
        } catch (const OsError& e) {
            outcome.os_text = e.os_text();
            outcome.code = e.code();
        } catch (const ReadStopped&) {
            outcome.stopped = true;
        }
    }
    return outcome;
}

// Adds `file` to the bucket of its fingerprint, whose read `outcome` tells;
// a failed read flags the record instead.
void place(DigestBuckets& buckets, File* file, Tier tier, const Outcome& outcome) {
    if (!outcome.ok) {
        flag_unreadable(file, outcome);
        return;
    }
    // Served from the record's cache: the read is done.
    buckets.add(tier == Tier::Prefix ? file->prefix_digest() : file->content_digest(), file);
}

// The records of `placed` (each with its content digest cached) that share a
// content, in the order each content was first placed, each list in placing order.
// `leads[k]`: the first 8 bytes of placed[k]'s content digest.
ContentGroups groups_of_placed(const std::vector<File*>& placed, std::vector<std::uint64_t> leads) {
    auto digest = [&](std::uint32_t k) -> const Digest& { return placed[k]->content_digest(); };
    const auto gathered = places_by_equal_digest(std::move(leads), digest);
    ContentGroups out;
    out.reserve(gathered.size());
    for (const std::vector<std::uint32_t>& places : gathered) {
        std::vector<File*> list;
        list.reserve(places.size());
        for (const std::uint32_t k : places) {
            list.push_back(placed[k]);
        }
        out.insert_or_assign(digest_to_hex(digest(places.front())), std::move(list));
    }
    return out;
}

// Records that stand more than once among `members`, laid out by size in runs
// `[group_start[s], + slot_counts[s])`: one record's two places have one size, so
// each run is looked at alone (most are a few records: no sort of them all).
std::unordered_set<const File*> repeated_records(const std::vector<File*>& members,
                                                 const std::vector<std::uint32_t>& group_start,
                                                 const std::vector<std::uint32_t>& slot_counts) {
    std::unordered_set<const File*> repeated;
    std::vector<const File*> run;
    for (std::size_t s = 0; s < slot_counts.size(); ++s) {
        if (group_start[s] == UINT32_MAX) {
            continue;
        }
        const auto first = members.begin() + group_start[s];
        const auto last = first + slot_counts[s];
        if (slot_counts[s] == 2) {
            if (first[0] == first[1]) {
                repeated.insert(first[0]);
            }
            continue;
        }
        run.assign(first, last);
        std::sort(run.begin(), run.end());
        for (std::size_t i = 1; i < run.size(); ++i) {
            if (run[i] == run[i - 1]) {
                repeated.insert(run[i]);
            }
        }
    }
    return repeated;
}

} // namespace

// A copy is made from one held, so retain() counts relaxed; the last release
// here orders every holder's use of the block before its end.
void FolderText::release() noexcept {
    if (block_ && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete block_; // and with it the folder its listing kept open
    }
    block_ = nullptr;
}

FolderText::FolderText(QStringView text) : FolderText(text.toString()) {}

FolderText::FolderText(QString&& text) {
    if (!text.isEmpty()) {
        block_ = new Block;
        block_->text = std::move(text);
    }
}

// Where the block cannot be made, `listed` closes the folder as it ends.
FolderText::FolderText(QString&& text, platform::ListedFolder listed) : block_(new Block) {
    block_->text = std::move(text);
    block_->listed = std::move(listed);
}

FolderText FolderTexts::folder_of(QStringView folder) {
    // Drop the folders the walk has left: keep only the ancestors of `folder`
    // (each ends in a separator, so a prefix is an ancestor).
    while (!chain_.empty()) {
        const QStringView last = chain_.back().view();
        if (last == folder) {
            return chain_.back();
        }
        if (folder.startsWith(last)) {
            break;
        }
        chain_.pop_back();
    }
    FolderText made(folder);
    chain_.push_back(made);
    return made;
}

namespace {

bool is_separator(QChar c) {
#ifdef Q_OS_WIN
    return c == u'/' || c == u'\\';
#else
    return c == u'/';
#endif
}

constexpr std::size_t NAME_LENGTH_BYTES = sizeof(std::uint32_t);
// Set in the length word when the name is kept as UTF-16 units; else one byte a
// unit (every unit of most names is below 256).
constexpr std::uint32_t NAME_IN_UTF16 = 0x80000000u;
// Set when the tail was made with room for one digest before the name: a record
// that may be compared gets its first fingerprint in place, not in a new block
// (the old one, freed, would stay a hole of its size in the heap).
constexpr std::uint32_t DIGEST_ROOM = 0x40000000u;
constexpr std::uint32_t NAME_UNITS = ~(NAME_IN_UTF16 | DIGEST_ROOM);

std::uint32_t name_word(const std::uint8_t* tail) {
    std::uint32_t word;
    std::memcpy(&word, tail, sizeof word);
    return word;
}

std::size_t name_bytes(std::uint32_t word) {
    const std::size_t units = word & NAME_UNITS;
    return (word & NAME_IN_UTF16) ? units * sizeof(char16_t) : units;
}

std::unique_ptr<std::uint8_t[]> new_tail(std::uint32_t word, std::uint8_t digests) {
    return std::make_unique_for_overwrite<std::uint8_t[]>(
        NAME_LENGTH_BYTES + std::size_t(digests) * sizeof(Digest) + name_bytes(word));
}

// Digests the layout of `tail` has places for, `count` of them used.
std::uint8_t digest_places(const std::uint8_t* tail, std::uint8_t count) {
    return tail && (name_word(tail) & DIGEST_ROOM) ? std::max<std::uint8_t>(count, 1) : count;
}

// A record's tail for `name`, without digests; with room for one when `room`.
std::unique_ptr<std::uint8_t[]> tail_of_name(QStringView name, bool room) {
    if (name.isEmpty() && !room) {
        return nullptr;
    }
    const bool narrow =
        std::all_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 256; });
    const auto units = static_cast<std::uint32_t>(name.size());
    const std::uint32_t word =
        (narrow ? units : (units | NAME_IN_UTF16)) | (room ? DIGEST_ROOM : 0u);
    auto tail = new_tail(word, room ? 1 : 0);
    std::memcpy(tail.get(), &word, sizeof word);
    std::uint8_t* at = tail.get() + NAME_LENGTH_BYTES + (room ? sizeof(Digest) : 0);
    if (narrow) {
        for (QChar c : name) {
            *at++ = static_cast<std::uint8_t>(c.unicode());
        }
    } else {
        std::memcpy(at, name.utf16(), name_bytes(word));
    }
    return tail;
}

// A copy of `tail` (holding `had` digests) with room for `digests`: the digests
// it held first, the rest left for the caller.
std::unique_ptr<std::uint8_t[]> regrown_tail(const std::uint8_t* tail, std::uint8_t had,
                                             std::uint8_t digests) {
    const std::uint32_t word = tail ? name_word(tail) : 0;
    auto grown = new_tail(word, digests);
    std::memcpy(grown.get(), &word, sizeof word);
    if (tail) {
        const std::size_t kept = std::size_t(std::min(had, digests)) * sizeof(Digest);
        std::memcpy(grown.get() + NAME_LENGTH_BYTES, tail + NAME_LENGTH_BYTES, kept);
        std::memcpy(grown.get() + NAME_LENGTH_BYTES + std::size_t(digests) * sizeof(Digest),
                    tail + NAME_LENGTH_BYTES + std::size_t(had) * sizeof(Digest), name_bytes(word));
    }
    return grown;
}

} // namespace

File::File(const QString& p) {
    platform::Status st;
    std::error_code ec;
    take_status(platform::fs().status(to_native_path(p), true, st, ec) ? &st : nullptr);
    take_path(p, nullptr);
}

File::File(const QString& p, const platform::Status* listed, FolderTexts* folders) {
    if (listed) {
        take_status(listed);
    } else {
        platform::Status st;
        std::error_code ec;
        take_status(platform::fs().status(to_native_path(p), true, st, ec) ? &st : nullptr);
    }
    take_path(p, folders);
}

File::File(FolderText folder, QStringView name, const platform::Status& listed)
    : folder_(std::move(folder)) {
    take_status(&listed);
    tail_ = tail_of_name(name, size && *size > 0);
}

File::File(const File& other)
    : size(other.size), modified(other.modified), device(other.device), inode(other.inode),
      changed_ns(other.changed_ns), unreadable(other.unreadable),
      listed_as_link(other.listed_as_link), prefix_reached_end_(other.prefix_reached_end_),
      prefix_at_(other.prefix_at_), content_at_(other.content_at_), folder_(other.folder_),
      tail_(other.tail_ ? regrown_tail(other.tail_.get(),
                                       digest_places(other.tail_.get(), other.digest_count()),
                                       digest_places(other.tail_.get(), other.digest_count()))
                        : nullptr) {}

File::File(File&& other) noexcept
    : size(other.size), modified(other.modified), device(other.device), inode(other.inode),
      changed_ns(other.changed_ns), unreadable(other.unreadable),
      listed_as_link(other.listed_as_link), prefix_reached_end_(other.prefix_reached_end_),
      prefix_at_(std::exchange(other.prefix_at_, 0)),
      content_at_(std::exchange(other.content_at_, 0)), folder_(std::move(other.folder_)),
      tail_(std::move(other.tail_)) {}

File& File::operator=(const File& other) {
    if (this != &other) {
        *this = File(other);
    }
    return *this;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        size = other.size;
        modified = other.modified;
        device = other.device;
        inode = other.inode;
        changed_ns = other.changed_ns;
        unreadable = other.unreadable;
        listed_as_link = other.listed_as_link;
        prefix_reached_end_ = other.prefix_reached_end_;
        prefix_at_ = std::exchange(other.prefix_at_, 0);
        content_at_ = std::exchange(other.content_at_, 0);
        folder_ = std::move(other.folder_);
        tail_ = std::move(other.tail_);
    }
    return *this;
}

File::~File() = default;

Digest* File::digests() const {
    // Digest is a byte array: any address holds one.
    return tail_ ? reinterpret_cast<Digest*>(tail_.get() + NAME_LENGTH_BYTES) : nullptr;
}

void File::append_name(QString& out) const {
    if (!tail_) {
        return;
    }
    const std::uint32_t word = name_word(tail_.get());
    const auto units = static_cast<qsizetype>(word & NAME_UNITS);
    const std::uint8_t* at = tail_.get() + NAME_LENGTH_BYTES +
                             digest_places(tail_.get(), digest_count()) * sizeof(Digest);
    if (word & NAME_IN_UTF16) {
        out.append(QStringView(reinterpret_cast<const char16_t*>(at), units));
    } else {
        out.append(QLatin1String(reinterpret_cast<const char*>(at), units));
    }
}

std::uint8_t File::keep(const Digest& d) const {
    const std::uint8_t used = digest_count();
    const std::uint8_t places = digest_places(tail_.get(), used);
    if (used < places) {
        digests()[used] = d;
        return static_cast<std::uint8_t>(used + 1);
    }
    auto grown = regrown_tail(tail_.get(), places, static_cast<std::uint8_t>(used + 1));
    std::memcpy(grown.get() + NAME_LENGTH_BYTES + used * sizeof(Digest), d.data(), sizeof(Digest));
    tail_ = std::move(grown);
    return static_cast<std::uint8_t>(used + 1);
}

void File::set_prefix(const Digest& d, bool reached_end) const {
    if (prefix_at_ != 0 && prefix_at_ != content_at_) {
        digests()[prefix_at_ - 1] = d;
    } else {
        const std::uint8_t at = keep(d);
        prefix_at_ = at;
    }
    prefix_reached_end_ = reached_end;
}

void File::set_content(const Digest& d) const {
    if (content_at_ != 0 && content_at_ != prefix_at_) {
        digests()[content_at_ - 1] = d;
    } else {
        const std::uint8_t at = keep(d);
        content_at_ = at;
    }
}

void File::take_path(const QString& p, FolderTexts* folders) {
    // The path is kept as its folder's text (shared) and the name after it.
    qsizetype cut = p.size();
    while (cut > 0 && !is_separator(p[cut - 1])) {
        --cut;
    }
    const QStringView folder = QStringView(p).left(cut);
    if (cut > 0) {
        folder_ = folders ? folders->folder_of(folder) : FolderText(folder);
    }
    // A file with content may be compared: room for its first fingerprint.
    tail_ = tail_of_name(QStringView(p).mid(cut), size && *size > 0);
}

QString File::path() const {
    const QStringView folder = folder_.view();
    QString out;
    out.reserve(folder.size() + (tail_ ? qsizetype(name_word(tail_.get()) & NAME_UNITS) : 0));
    out.append(folder);
    append_name(out);
    return out;
}

void File::take_status(const platform::Status* st) {
    // Only a regular file has content to compare: opening a pipe would block the
    // run for good, and a device can be read without end.
    if (st && st->type == platform::EntryType::Regular) {
        size = st->size;
        modified = st->mtime;
        device = st->device;
        inode = st->inode;
        changed_ns = st->ctime_ns;
    } else {
        unreadable = true;
    }
}

QString File::name() const {
    return PathRules::native().name(path());
}

void File::name_utf8(std::string& out) const {
    out.clear();
    if (!tail_) {
        return;
    }
    const std::uint32_t word = name_word(tail_.get());
    const std::size_t units = word & NAME_UNITS;
    const std::uint8_t* at = tail_.get() + NAME_LENGTH_BYTES +
                             digest_places(tail_.get(), digest_count()) * sizeof(Digest);
    if (!(word & NAME_IN_UTF16)) {
        // One byte a unit: ASCII as it is, the rest of Latin-1 in two bytes.
        out.reserve(units);
        for (std::size_t i = 0; i < units; ++i) {
            const std::uint8_t c = at[i];
            if (c < 0x80) {
                out.push_back(static_cast<char>(c));
            } else {
                out.push_back(static_cast<char>(0xC0 | (c >> 6)));
                out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
            }
        }
        return;
    }
    QString name;
    append_name(name);
    const QByteArray bytes = name.toUtf8();
    out.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

template <typename Read> Digest File::read_digest(const Read& read) const {
    const platform::ListedFolder::Native folder = listed_folder();
    if (folder == platform::ListedFolder::NONE) {
        platform::InputFile in(to_native_path(path()),
                               platform::InputFile::Opening{.listed_size = size.value_or(-1)});
        return read(in);
    }
    std::string name;
    name_utf8(name);
    try {
        // The listed size stands in for a status of its own.
        platform::InputFile in(folder, name.c_str(),
                               platform::InputFile::Opening{.listed_size = size.value_or(-1)});
        return read(in);
    } catch (const OsError& e) {
        throw OsError(e.code(), to_native_path(path())); // named as the record names it
    }
}

const Digest& File::prefix_digest() const {
    if (prefix_at_ == 0) {
        bool reached_end = false;
        const Digest d = read_digest([&](platform::InputFile& in) {
            return file_prefix_digest(in, static_cast<std::size_t>(PREFIX_HASH_SIZE), &reached_end);
        });
        set_prefix(d, reached_end);
    }
    return digests()[prefix_at_ - 1];
}

const Digest& File::content_digest(const std::atomic<bool>* stop,
                                   const std::atomic<bool>* also_stop) const {
    if (content_at_ == 0) {
        if (size && *size <= PREFIX_HASH_SIZE) {
            prefix_digest();
            // The prefix stands for the whole content only when the read saw the end:
            // a file that grew past the prefix since it was listed is read whole.
            if (prefix_reached_end_) {
                content_at_ = prefix_at_;
                return digests()[content_at_ - 1];
            }
        }
        set_content(read_digest(
            [&](platform::InputFile& in) { return file_content_digest(in, stop, also_stop); }));
    }
    return digests()[content_at_ - 1];
}

ContentGroups group_files_with_identical_content(std::vector<File*> files,
                                                 const ProgressCallback& on_progress,
                                                 const CancelTest& should_cancel,
                                                 int reader_threads) {
    // Size tier: slot per distinct size in first-met order.
    std::vector<std::uint32_t> slot_counts;
    std::vector<std::int64_t> slot_sizes;
    std::vector<std::uint32_t> slot_of_file(files.size(), UINT32_MAX);
    {
        SizeSlots slot_of_size;
        for (std::size_t i = 0; i < files.size(); ++i) {
            File* f = files[i];
            if (!f->size) {
                qCWarning(lc, "Skipping file without a readable size: %s",
                          qUtf8Printable(f->path()));
                continue;
            }
            const auto [slot, inserted] =
                slot_of_size.find_or_add(*f->size, static_cast<std::uint32_t>(slot_counts.size()));
            if (inserted) {
                slot_counts.push_back(0);
                slot_sizes.push_back(*f->size);
            }
            ++slot_counts[slot];
            slot_of_file[i] = slot;
        }
    }

    // Lay the members of every shared size out contiguously, slot by slot.
    std::vector<std::uint32_t> group_start(slot_counts.size(), UINT32_MAX);
    std::uint32_t total_members = 0;
    for (std::size_t s = 0; s < slot_counts.size(); ++s) {
        if (slot_counts[s] >= 2) {
            group_start[s] = total_members;
            total_members += slot_counts[s];
        }
    }
    std::vector<File*> members(total_members);
    {
        std::vector<std::uint32_t> fill(group_start);
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::uint32_t s = slot_of_file[i];
            if (s != UINT32_MAX && group_start[s] != UINT32_MAX) {
                members[fill[s]++] = files[i];
            }
        }
    }
    slot_of_file = {};
    std::vector<File*>().swap(files); // the members are all that is read

    const std::int64_t total = total_members;
    std::int64_t done = 0;
    auto report = [&](std::int64_t resolved) {
        done += resolved;
        if (on_progress && resolved != 0) {
            on_progress(done, total);
        }
    };

    // Every read known before the first one: the probes of the large groups and the
    // whole reads of the others. A probed group's survivors are added once the
    // calling thread has settled its probe.
    std::size_t probed_members = 0;
    for (std::size_t s = 0; s < slot_counts.size(); ++s) {
        if (group_start[s] != UINT32_MAX && slot_sizes[s] > PREFIX_TIER_MIN_SIZE) {
            probed_members += slot_counts[s];
        }
    }
    const Sha256Kernel kernel = members.empty() ? Sha256Kernel::Single : fingerprint_kernel();
    // Found before the reads' table is made: its sorting copy is gone by then.
    std::unordered_set<const File*> repeated = repeated_records(members, group_start, slot_counts);
    // Let go of before the groups are sorted out: they need only the records.
    std::optional<HashingPipeline> pipeline;
    pipeline.emplace(members.size() + probed_members, should_cancel.flag(), kernel);
    HashingPipeline& reads = *pipeline;
    reads.set_repeated(std::move(repeated));
    // The read of members[k] is read k.
    std::uint64_t bytes = 0; // what those reads will read
    for (std::size_t s = 0; s < slot_counts.size(); ++s) {
        if (group_start[s] == UINT32_MAX) {
            continue;
        }
        const Tier tier = slot_sizes[s] > PREFIX_TIER_MIN_SIZE ? Tier::Prefix : Tier::Content;
        bytes +=
            std::uint64_t(slot_counts[s]) *
            static_cast<std::uint64_t>(tier == Tier::Prefix ? PREFIX_HASH_SIZE : slot_sizes[s]);
        for (std::uint32_t k = group_start[s]; k < group_start[s] + slot_counts[s]; ++k) {
            reads.add(members[k], tier, false);
        }
    }
    std::vector<File*>().swap(members); // the reads know their records
    reads.start(HashingPipeline::readers_for(reader_threads, total_members, kernel, bytes));

    // Each probed group's survivors are asked for as soon as its probes are in,
    // not once every group before it is done: a disk that seeks then passes over
    // each tier about once, instead of once per group, and elsewhere the large
    // files are read beside the small ones rather than after them all. What is
    // taken early is kept, and everything decided from it (flags, warnings,
    // progress, cancel questions) still comes in order below.
    const bool disk_order = reads.in_disk_order();
    const bool ahead = probed_members > 0;
    std::vector<std::uint32_t> probed_slots;
    // Where the kept outcomes of each probed group begin.
    std::vector<std::uint32_t> kept_at;
    if (ahead) {
        std::uint32_t at = 0;
        for (std::size_t s = 0; s < slot_counts.size(); ++s) {
            if (group_start[s] != UINT32_MAX && slot_sizes[s] > PREFIX_TIER_MIN_SIZE) {
                probed_slots.push_back(static_cast<std::uint32_t>(s));
                kept_at.push_back(at);
                at += slot_counts[s];
            }
        }
    }
    // The probes' outcomes as their groups were settled: a bit each, and what a
    // failed or stopped one said.
    std::vector<bool> probe_ok(probed_members, false);
    std::unordered_map<std::uint32_t, Outcome> probes_not_ok;
    auto kept_probe = [&](std::uint32_t kept) {
        Outcome out;
        if (probe_ok[kept]) {
            out.ok = true;
        } else if (const auto it = probes_not_ok.find(kept); it != probes_not_ok.end()) {
            out = std::move(it->second);
            probes_not_ok.erase(it);
        }
        return out;
    };
    std::vector<std::vector<std::pair<File*, std::size_t>>> early_candidates(probed_slots.size());
    std::size_t settled = 0; // probed groups whose survivors were asked for
    // Probes before this one (of the group to settle next) are known to be in:
    // a large group is looked over once, not once per take.
    std::uint32_t probes_in_to = 0;
    // Asks for the survivors of the next probed group once all its probes are in
    // (or, with `wait`, once they are); false when there is none to settle now.
    auto settle_next = [&](bool wait) {
        if (settled == probed_slots.size()) {
            return false;
        }
        const std::uint32_t s = probed_slots[settled];
        const std::uint32_t first = group_start[s];
        for (std::uint32_t k = std::max(first, probes_in_to); k < first + slot_counts[s]; ++k) {
            if (!wait && reads.waits(k)) {
                probes_in_to = k;
                return false;
            }
        }
        DigestBuckets prefixes;
        for (std::uint32_t k = first; k < first + slot_counts[s]; ++k) {
            // Read again here where it found no file free to open, before the
            // group's survivors are chosen from it.
            Outcome outcome =
                again_if_out_of_files(reads.file_of(k), Tier::Prefix, reads.take(k), should_cancel);
            const std::uint32_t kept = kept_at[settled] + (k - first);
            if (outcome.ok) {
                probe_ok[kept] = true;
                prefixes.add(reads.file_of(k)->prefix_digest(), reads.file_of(k));
            } else {
                probes_not_ok.emplace(kept, std::move(outcome));
            }
        }
        for (File* f : files_in_colliding_groups(prefixes)) {
            early_candidates[settled].emplace_back(f, reads.add(f, Tier::Content, true));
        }
        ++settled;
        return true;
    };
    // The outcome of read `i`, settling what can be settled while it is read (on
    // a disk that seeks, whenever a read comes in; elsewhere before each take,
    // without a wake-up per read).
    auto take = [&](std::size_t i) {
        if (disk_order) {
            while (reads.waits(i)) {
                if (!settle_next(false)) {
                    reads.wait_for_any(i);
                }
            }
        } else if (ahead) {
            while (settle_next(false)) {
            }
        }
        return reads.take(i);
    };
    std::size_t probed_seen = 0;

    // Every record whose content was read, in the order read. Most contents are
    // met once, so the groups are found by sorting at the end rather than kept in
    // a bucket per fingerprint as the reads go.
    std::vector<File*> placed;
    placed.reserve(total_members);
    // Their digests' first bytes, taken as each outcome comes in: the records are
    // reached while the readers still read, not once more, one by one, after.
    std::vector<std::uint64_t> leads;
    leads.reserve(total_members);
    std::vector<std::pair<File*, std::size_t>> candidates;
    for (std::size_t s = 0; s < slot_counts.size(); ++s) {
        if (group_start[s] == UINT32_MAX) {
            continue;
        }
        const std::uint32_t first = group_start[s];
        const std::uint32_t count = slot_counts[s];
        candidates.clear();
        if (slot_sizes[s] > PREFIX_TIER_MIN_SIZE) {
            if (ahead) {
                while (settled <= probed_seen) {
                    settle_next(true);
                }
            }
            DigestBuckets prefixes;
            for (std::uint32_t k = first; k < first + count; ++k) {
                if (is_cancelled(should_cancel)) {
                    return {};
                }
                const Outcome outcome = ahead
                                            ? kept_probe(kept_at[probed_seen] + (k - first))
                                            : again_if_out_of_files(reads.file_of(k), Tier::Prefix,
                                                                    reads.take(k), should_cancel);
                if (outcome.stopped) {
                    return {};
                }
                if (ahead) {
                    // Placed when the group was settled; the survivors' content
                    // reads may be writing their records now, so only a file
                    // that failed (no survivor) is touched here.
                    if (!outcome.ok) {
                        flag_unreadable(reads.file_of(k), outcome);
                    }
                    continue;
                }
                place(prefixes, reads.file_of(k), Tier::Prefix, outcome);
            }
            if (ahead) {
                // The survivors, asked for when the group was settled.
                candidates = std::move(early_candidates[probed_seen]);
            } else {
                for (File* f : files_in_colliding_groups(prefixes)) {
                    candidates.emplace_back(f, reads.add(f, Tier::Content, true));
                }
            }
            ++probed_seen;
            report(static_cast<std::int64_t>(count - candidates.size()));
        } else {
            for (std::uint32_t k = first; k < first + count; ++k) {
                candidates.emplace_back(reads.file_of(k), k);
            }
        }
        for (const auto& [f, read] : candidates) {
            if (is_cancelled(should_cancel)) {
                return {};
            }
            const Outcome outcome =
                again_if_out_of_files(f, Tier::Content, take(read), should_cancel);
            if (outcome.stopped) {
                return {}; // cancelled between two blocks of the read
            }
            if (outcome.ok) {
                placed.push_back(f);
                leads.push_back(digest_lead(f->content_digest()));
            } else {
                flag_unreadable(f, outcome);
            }
            report(1);
        }
    }

    pipeline.reset(); // every outcome is in: the readers and their table go
    return groups_of_placed(placed, std::move(leads));
}

std::vector<File*> without_links_to_listed_files(const std::vector<File*>& files) {
    struct IdHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& v) const noexcept {
            return std::hash<std::uint64_t>()(v.first * 0x9E3779B97F4A7C15ull ^ v.second);
        }
    };
    using Id = std::pair<std::uint64_t, std::uint64_t>;
    // What stands for each file that a link reaches: the file under its own path
    // when the run lists it (null here), else the first link to it in listing
    // order. The first, because the listing order is the one fixed order of a run
    // (roots as the user gave them, then the walk), so the same run keeps the
    // same link.
    if (std::none_of(files.begin(), files.end(), [](const File* f) { return f->listed_as_link; })) {
        return files;
    }
    // Keyed by the links' targets alone: links are few beside the files.
    std::unordered_map<Id, const File*, IdHash> standing;
    for (const File* f : files) {
        if (f->listed_as_link && !f->unreadable) {
            standing.try_emplace(Id{f->device, f->inode}, f);
        }
    }
    for (const File* f : files) {
        if (!f->listed_as_link && !f->unreadable) {
            if (const auto it = standing.find(Id{f->device, f->inode}); it != standing.end()) {
                it->second = nullptr;
            }
        }
    }
    std::vector<File*> out;
    out.reserve(files.size());
    for (File* f : files) {
        if (f->listed_as_link && !f->unreadable) {
            const auto it = standing.find(Id{f->device, f->inode});
            // A link to a listed file, or a second link to one: no copy of its own.
            // (One record given twice stays twice, as the grouping takes it.)
            if (it->second == nullptr || (it->second != f && it->second->path() != f->path())) {
                continue;
            }
        }
        out.push_back(f);
    }
    return out;
}

void let_go_of_listed_folders(std::deque<File>& records) {
    // Shared, since the pool takes a task it may copy; whoever empties it closes them.
    auto folders = std::make_shared<std::vector<platform::ListedFolder>>();
    for (File& f : records) {
        if (platform::ListedFolder listed = f.take_listed_folder(); listed.is_open()) {
            folders->push_back(std::move(listed));
        }
    }
    run_elsewhere([folders] { folders->clear(); });
}

} // namespace mervak
