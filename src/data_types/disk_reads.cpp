/*
 * Picks out the files on disks whose head seeks and the order to read them in. DiskReads numbers
 * each seeking device once and remembers the answer, DiskPlaces turns a file into a position, and
 * DiskOrder hands out waiting reads by position in one direction. A file that cannot be opened
 * raises no error here.
 */
#include "data_types/disk_reads.h"

#include "platform/input_file.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"

#include <optional>

namespace mervak {

namespace {

// Opens `file` for a look at its content's place or pages, or gives none.
std::optional<platform::InputFile> open_for_a_look(const File& file) {
    try {
        const platform::ListedFolder::Native folder = file.listed_folder();
        if (folder != platform::ListedFolder::NONE) {
            std::string name;
            file.name_utf8(name);
            return std::optional<platform::InputFile>(
                std::in_place, folder, name.c_str(),
                platform::InputFile::Opening{.listed_size = file.size.value_or(-1)});
        }
        return std::optional<platform::InputFile>(std::in_place, to_native_path(file.path()));
    } catch (const OsError&) {
        return std::nullopt; // the read itself will say why
    }
}

} // namespace

std::uint16_t DiskReads::disk_of(const File& file) {
    if (const auto known = disk_of_device_.find(file.device); known != disk_of_device_.end()) {
        return known->second;
    }
    std::uint16_t disk = NONE;
    // The limit is tested first: once 64 disks are numbered, a new device is not asked its kind
    // and is remembered as NONE.
    if (devices_.size() < MAX_DISKS &&
        platform::storage_kind(file.device, to_native_path(file.path())) ==
            platform::StorageKind::Seeking) {
        // Taken before the push, so the number indexes both vectors, which must grow together.
        disk = static_cast<std::uint16_t>(devices_.size());
        devices_.push_back(file.device);
        let_go_.push_back(false);
    }
    disk_of_device_.emplace(file.device, disk);
    return disk;
}

bool DiskReads::forced_seeking() {
    return platform::seeking_order_forced();
}

bool content_in_memory(const File& file, std::int64_t bytes) {
    std::optional<platform::InputFile> in = open_for_a_look(file);
    return in && platform::content_in_memory(in->native_handle(), 0, bytes);
}

std::uint64_t DiskPlaces::place_of(const File& file) {
    if (extents_) {
        std::optional<std::uint64_t> place;
        if (std::optional<platform::InputFile> in = open_for_a_look(file)) {
            place = platform::content_location(in->native_handle());
        }
        if (place) {
            ++found_;
            return *place;
        }
        if (found_ > 0) {
            return 0; // no place of its own (empty, or kept in its inode): first
        }
        // Reached only while no file has told a place; the eighth miss ends the opens, and inode
        // numbers serve from then on.
        if (++missed_ >= 8) {
            extents_ = false;
        }
    }
    return file.inode;
}

std::size_t DiskOrder::next() {
    if (waiting_.empty()) {
        return SIZE_MAX;
    }
    // Read 0 sorts first among equal places, so none at the head is passed over: from head 50,
    // places 10, 50 and 70 go 50, 70, 10.
    auto it = waiting_.lower_bound({head_, 0});
    if (it == waiting_.end()) {
        it = waiting_.begin();
    }
    head_ = it->first;
    const std::size_t read = it->second;
    waiting_.erase(it);
    return read;
}

} // namespace mervak
