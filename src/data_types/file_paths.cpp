#include "data_types/file_paths.h"

#include <algorithm>

namespace mervak {

FilePaths::FilePaths(const QStringList& paths) {
    entries_.reserve(paths.size());
    for (const QString& path : paths) {
        append(path);
    }
}

QString FilePaths::shared_folder(QStringView folder) {
    if (folder.isEmpty()) {
        return QString();
    }
    // A folder's files come one after another, mostly.
    if (!entries_.isEmpty() && entries_.constLast().folder == folder) {
        return entries_.constLast().folder;
    }
    auto known = folders_.constFind(folder);
    if (known == folders_.constEnd()) {
        QString text = folder.toString();
        known = folders_.insert(QStringView(text), text);
    }
    return known.value();
}

void FilePaths::append(const QString& path) {
    const qsizetype cut =
        std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
    if (cut == 0) {
        // No folder: the path is kept whole, null or empty as it came.
        entries_.append(Entry{QString(), path});
        return;
    }
    entries_.append(Entry{shared_folder(QStringView(path).first(cut)), path.sliced(cut)});
}

void FilePaths::append_whole(const QString& path) {
    entries_.append(Entry{QString(), path});
}

void FilePaths::append(const FilePaths& other) {
    if (isEmpty() && folders_.isEmpty()) {
        *this = other;
        return;
    }
    entries_.reserve(entries_.size() + other.entries_.size());
    for (const Entry& entry : other.entries_) {
        entries_.append(Entry{shared_folder(entry.folder), entry.name});
    }
}

void FilePaths::append_at(const FilePaths& other, qsizetype i) {
    const Entry& entry = other.entries_.at(i);
    entries_.append(Entry{shared_folder(entry.folder), entry.name});
}

void FilePaths::clear() {
    entries_.clear();
    folders_.clear();
}

QString FilePaths::at(qsizetype i) const {
    const Entry& entry = entries_.at(i);
    if (entry.folder.isEmpty()) {
        return entry.name;
    }
    QString path;
    path.reserve(entry.folder.size() + entry.name.size());
    return path.append(entry.folder).append(entry.name);
}

QStringList FilePaths::to_list() const {
    QStringList out;
    out.reserve(size());
    for (qsizetype i = 0; i < size(); ++i) {
        out.append(at(i));
    }
    return out;
}

bool operator==(const FilePaths& a, const FilePaths& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.size(); ++i) {
        const FilePaths::Entry& x = a.entries_.at(i);
        const FilePaths::Entry& y = b.entries_.at(i);
        if (x.folder == y.folder && x.name == y.name) {
            continue;
        }
        if (a.at(i) != b.at(i)) {
            return false;
        }
    }
    return true;
}

} // namespace mervak
