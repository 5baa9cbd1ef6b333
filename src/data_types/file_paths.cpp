/*
 * Keeps a list of paths with each folder's text stored once: an entry holds a name and a number
 * that indexes the folder texts. Appending cuts a path after its last separator and looks the
 * folder up, first against the last entry's, then in a map from text to number. Reading joins the
 * two parts again, so a path comes back as it was given.
 */
#include "data_types/file_paths.h"

#include <algorithm>

namespace mervak {

FilePaths::FilePaths(const QStringList& paths) {
    entries_.reserve(paths.size());
    for (const QString& path : paths) {
        append(path);
    }
}

const QString* FilePaths::folder_of(const Entry& entry) const {
    return entry.folder == NO_FOLDER ? nullptr : &folders_.at(entry.folder);
}

std::uint32_t FilePaths::folder_number(QStringView folder) {
    if (folder.isEmpty()) {
        return NO_FOLDER;
    }
    // A folder's files come one after another, mostly.
    if (!entries_.isEmpty()) {
        const Entry& last = entries_.constLast();
        if (last.folder != NO_FOLDER && folders_.at(last.folder) == folder) {
            return last.folder;
        }
    }
    auto known = folder_numbers_.constFind(folder);
    if (known == folder_numbers_.constEnd()) {
        const auto number = static_cast<std::uint32_t>(folders_.size());
        folders_.append(folder.toString());
        // The key views the text held in folders_, not the caller's `folder`, which may be gone
        // after this call.
        known = folder_numbers_.insert(QStringView(folders_.constLast()), number);
    }
    return known.value();
}

void FilePaths::append(const QString& path) {
    // Either separator counts, and it stays with the folder: "a/b.txt" gives cut 2, so "a/" and
    // "b.txt". With neither, -1 + 1 gives 0.
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
    if (cut == 0) {
        // No folder: the path is kept whole, null or empty as it came.
        entries_.append(Entry{path});
        return;
    }
    const std::uint32_t folder = folder_number(QStringView(path).first(cut));
    entries_.append(Entry{path.sliced(cut), folder});
}

void FilePaths::append_whole(const QString& path) {
    entries_.append(Entry{path});
}

void FilePaths::append(const FilePaths& other) {
    if (isEmpty() && folders_.isEmpty()) {
        *this = other;
        return;
    }
    const qsizetype count = other.size(); // the list itself may be `other`
    entries_.reserve(entries_.size() + count);
    for (qsizetype i = 0; i < count; ++i) {
        append_at(other, i);
    }
}

// A number means something only in its own list, so the folder is looked up here by its text:
// number 0 there may be 3 here.
void FilePaths::append_at(const FilePaths& other, qsizetype i) {
    const Entry& entry = other.entries_.at(i);
    const QString* folder = other.folder_of(entry);
    const std::uint32_t number = folder ? folder_number(*folder) : NO_FOLDER;
    entries_.append(Entry{entry.name, number});
}

void FilePaths::clear() {
    entries_.clear();
    // Goes before folders_, whose texts its keys view.
    folder_numbers_.clear();
    folders_.clear();
}

QString FilePaths::at(qsizetype i) const {
    const Entry& entry = entries_.at(i);
    const QString* folder = folder_of(entry);
    if (folder == nullptr) {
        return entry.name;
    }
    QString path;
    path.reserve(folder->size() + entry.name.size());
    return path.append(*folder).append(entry.name);
}

QStringList FilePaths::to_list() const {
    QStringList out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i) {
        out.append(at(i));
    }
    return out;
}

// Compares the joined paths, as equal lists may number their folders differently or hold a path
// whole.
bool operator==(const FilePaths& a, const FilePaths& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a.at(i) != b.at(i)) {
            return false;
        }
    }
    return true;
}

} // namespace mervak
