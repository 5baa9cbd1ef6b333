#include "data_types/file.h"

#include "platform/file_system.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"

#include <QLoggingCategory>

#include <cstring>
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

bool is_cancelled(const CancelTest& should_cancel) {
    return should_cancel && should_cancel();
}

// Adds `file` under the digest `key_of` gives; a read failure flags the record.
template <typename KeyOf> void read_into(DigestBuckets& buckets, File* file, KeyOf key_of) {
    try {
        buckets.add(key_of(*file), file);
    } catch (const OsError& e) {
        qCWarning(lc, "Could not read file %s: %s", qUtf8Printable(file->path),
                  e.os_text().c_str());
        file->unreadable = true;
    }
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

// nullopt when cancelled.
std::optional<std::vector<File*>> survivors_of_prefix_probe(const std::vector<File*>& size_group,
                                                            const CancelTest& should_cancel) {
    DigestBuckets buckets;
    for (File* f : size_group) {
        if (is_cancelled(should_cancel)) {
            return std::nullopt;
        }
        read_into(buckets, f, [](const File& r) -> const Digest& { return r.prefix_digest(); });
    }
    return files_in_colliding_groups(buckets);
}

} // namespace

File::File(QString p) : path(std::move(p)) {
    platform::Status st;
    std::error_code ec;
    // Only a regular file has content to compare: opening a pipe would block the
    // run for good, and a device can be read without end.
    if (platform::fs().status(to_native_path(path), true, st, ec) &&
        st.type == platform::EntryType::Regular) {
        size = st.size;
        modified = st.mtime;
        device = st.device;
        inode = st.inode;
    } else {
        unreadable = true;
    }
}

QString File::name() const {
    return PathRules::native().name(path);
}

const Digest& File::prefix_digest() const {
    if (!prefix_) {
        bool reached_end = false;
        prefix_ =
            file_prefix_digest(path, static_cast<std::size_t>(PREFIX_HASH_SIZE), &reached_end);
        prefix_reached_end_ = reached_end;
    }
    return *prefix_;
}

const Digest& File::content_digest() const {
    if (!content_) {
        if (size && *size <= PREFIX_HASH_SIZE) {
            const Digest& prefix = prefix_digest();
            // The prefix stands for the whole content only when the read saw the end:
            // a file that grew past the prefix since it was listed is read whole.
            content_ = prefix_reached_end_ ? prefix : file_content_digest(path);
        } else {
            content_ = file_content_digest(path);
        }
    }
    return *content_;
}

ContentGroups group_files_with_identical_content(const std::vector<File*>& files,
                                                 const ProgressCallback& on_progress,
                                                 const CancelTest& should_cancel) {
    // Size tier: slot per distinct size in first-met order.
    std::unordered_map<std::int64_t, std::uint32_t> slot_of_size;
    slot_of_size.reserve(files.size());
    std::vector<std::uint32_t> slot_counts;
    std::vector<std::int64_t> slot_sizes;
    std::vector<std::uint32_t> slot_of_file(files.size(), UINT32_MAX);
    for (std::size_t i = 0; i < files.size(); ++i) {
        File* f = files[i];
        if (!f->size) {
            qCWarning(lc, "Skipping file without a readable size: %s", qUtf8Printable(f->path));
            continue;
        }
        auto [it, inserted] =
            slot_of_size.try_emplace(*f->size, static_cast<std::uint32_t>(slot_counts.size()));
        if (inserted) {
            slot_counts.push_back(0);
            slot_sizes.push_back(*f->size);
        }
        ++slot_counts[it->second];
        slot_of_file[i] = it->second;
    }
    slot_of_size = {};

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

    const std::int64_t total = total_members;
    std::int64_t done = 0;
    auto report = [&](std::int64_t resolved) {
        done += resolved;
        if (on_progress && resolved != 0) {
            on_progress(done, total);
        }
    };

    DigestBuckets results;
    std::vector<File*> group;
    for (std::size_t s = 0; s < slot_counts.size(); ++s) {
        if (group_start[s] == UINT32_MAX) {
            continue;
        }
        group.assign(members.begin() + group_start[s],
                     members.begin() + group_start[s] + slot_counts[s]);
        const std::vector<File*>* candidates = &group;
        std::vector<File*> survivors;
        if (slot_sizes[s] > PREFIX_TIER_MIN_SIZE) {
            auto probed = survivors_of_prefix_probe(group, should_cancel);
            if (!probed) {
                return {};
            }
            survivors = std::move(*probed);
            report(static_cast<std::int64_t>(group.size() - survivors.size()));
            candidates = &survivors;
        }
        for (File* f : *candidates) {
            if (is_cancelled(should_cancel)) {
                return {};
            }
            read_into(results, f,
                      [](const File& r) -> const Digest& { return r.content_digest(); });
            report(1);
        }
    }

    ContentGroups out;
    for (auto& [key, list] : results.buckets()) {
        if (list.size() >= 2) {
            out.insert_or_assign(digest_to_hex(key), std::move(list));
        }
    }
    return out;
}

std::vector<File*> without_links_to_listed_files(const std::vector<File*>& files) {
    struct IdHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& v) const noexcept {
            return std::hash<std::uint64_t>()(v.first * 0x9E3779B97F4A7C15ull ^ v.second);
        }
    };
    std::unordered_set<std::pair<std::uint64_t, std::uint64_t>, IdHash> targets;
    bool any_link = false;
    for (const File* f : files) {
        if (f->listed_as_link) {
            any_link = true;
        } else if (!f->unreadable) {
            targets.insert({f->device, f->inode});
        }
    }
    if (!any_link) {
        return files;
    }
    std::vector<File*> out;
    out.reserve(files.size());
    for (File* f : files) {
        if (f->listed_as_link && !f->unreadable && targets.count({f->device, f->inode})) {
            continue;
        }
        out.push_back(f);
    }
    return out;
}

} // namespace mervak
