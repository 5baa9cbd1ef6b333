#pragma once

// What every scan leaves out (ignore list, hidden items, junctions, duplicates
// folders marked by their note) and the sentence that tells what a run left out.

#include "platform/file_system.h"

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace mervak {

// A set: the order of the entries carries no meaning.
extern const QStringList DEFAULT_IGNORE_LIST;

inline constexpr char16_t DUPLICATES_FOLDER_NAME[] = u"duplicates";
inline constexpr char16_t MARKER_FILE_NAME[] = u"About this folder - Mervak.txt";
extern const QString MARKER_TEXT; // three lines, each ending in "\n"
// The note's bytes as written: UTF-8, every line ending in CR LF, so that it
// reads the same in any editor.
const QByteArray& marker_note_bytes();

// The "duplicates" folder a move run keeps at the top of `root`.
QString duplicates_folder_of(const QString& root);

// The marker's name under full case folding, computed once.
const QString& folded_marker_file_name();

bool is_ignored_file_name(const QString& name, const QStringList& ignore_list);

// Hidden: a dot name (no status asked), or marked hidden by the system where it
// has such a mark.
// A status that cannot be read answers false.
bool is_hidden_entry(const QString& name, const platform::DirEntry& entry);

// A directory junction or a folder holding a mounted volume (never a symbolic link).
bool is_directory_junction(const platform::DirEntry& entry);
bool is_directory_junction(const QString& path);

// True when `folder` holds the marker note as a regular file (links followed).
// A path that does not exist answers false; other failures pass on as OsError.
bool is_mervak_duplicates_folder(const QString& folder);

// Writes the note into `folder` unless something of that name is already there.
// Never fails to the caller: a failure is logged as "Could not write %s".
void write_marker(const QString& folder);

// True when the name equals the marker's name under full case folding.
bool is_marker_file_name(const QString& name);

struct SkipCounts {
    std::int64_t ignored_files = 0;
    std::int64_t hidden_items = 0;
    QStringList unopened_folders;
    std::int64_t unreadable_files = 0;
    std::int64_t empty_files = 0;
    QStringList mervak_folders; // duplicates folders passed over for their note
    // Temporaries of this program's stopped copies, left out of the content.
    std::int64_t unfinished_copies = 0;

    friend bool operator==(const SkipCounts&, const SkipCounts&) = default;
};

QString format_skip_summary(const SkipCounts& counts);

} // namespace mervak

Q_DECLARE_METATYPE(mervak::SkipCounts)
