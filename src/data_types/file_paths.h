#pragma once

// A list of file paths, each kept as its folder's text and its name's: the
// files of one folder share the folder's text. A copy run lists a library's
// files, a million paths that would otherwise each hold their folder again.

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <cstdint>
#include <initializer_list>

namespace mervak {

class FilePaths {
public:
    FilePaths() = default;
    // Every path of `paths`, in order.
    FilePaths(const QStringList& paths); // NOLINT: a list of paths reads as one
    FilePaths(std::initializer_list<QString> paths) : FilePaths(QStringList(paths)) {}

    // The path is cut after its last separator ('/' or '\'); the two parts joined
    // are always the path given.
    void append(const QString& path);
    // The path kept whole, its text shared with the caller's (one held elsewhere
    // anyway, a duplicate set's member's say).
    void append_whole(const QString& path);
    void append(const FilePaths& other);
    FilePaths& operator<<(const QString& path) {
        append(path);
        return *this;
    }
    // The path at `i` of `other`, its texts shared.
    void append_at(const FilePaths& other, qsizetype i);
    void reserve(qsizetype count) { entries_.reserve(count); }
    void clear();

    qsizetype size() const { return entries_.size(); }
    bool isEmpty() const { return entries_.isEmpty(); }
    QString at(qsizetype i) const;
    QString constLast() const { return at(size() - 1); }
    QStringList to_list() const;

    friend bool operator==(const FilePaths& a, const FilePaths& b);

private:
    static constexpr std::uint32_t NO_FOLDER = UINT32_MAX;
    struct Entry {
        QString name;                     // the whole path where there is no folder
        std::uint32_t folder = NO_FOLDER; // in `folders_`
    };
    const QString* folder_of(const Entry& entry) const;
    std::uint32_t folder_number(QStringView folder);

    QList<Entry> entries_;
    // Each folder's text once (with its separator), and where it stands by its
    // own characters.
    QList<QString> folders_;
    QHash<QStringView, std::uint32_t> folder_numbers_;
};

} // namespace mervak
