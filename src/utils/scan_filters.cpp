#include "utils/scan_filters.h"

#include "platform/path_rules.h"
#include "utils/logging.h"
#include "utils/text_format.h"

#include <QLoggingCategory>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.utils.scan_filters")

const QString ZONE_IDENTIFIER = QStringLiteral("zone.identifier");

bool is_ascii(const QString& s) {
    for (QChar c : s) {
        if (c.unicode() >= 0x80) {
            return false;
        }
    }
    return true;
}

// Full folding, with the cheap exact form for ASCII names (the common case).
QString fold(const QString& s) {
    return is_ascii(s) ? s.toLower() : full_case_fold(s);
}

bool folded_name_matches(const QString& folded_name, const QString& folded_entry) {
    if (folded_name == folded_entry) {
        return true;
    }
    if (folded_entry == ZONE_IDENTIFIER && folded_name.size() > ZONE_IDENTIFIER.size() &&
        folded_name.endsWith(ZONE_IDENTIFIER)) {
        const QChar before = folded_name[folded_name.size() - ZONE_IDENTIFIER.size() - 1];
        return before == u':' || before == u'.';
    }
    return false;
}

const QStringList& folded_default_ignore_list() {
    static const QStringList folded = [] {
        QStringList out;
        for (const QString& e : DEFAULT_IGNORE_LIST) {
            out.append(fold(e));
        }
        return out;
    }();
    return folded;
}

} // namespace

const QStringList DEFAULT_IGNORE_LIST = {
    QStringLiteral(".DS_Store"),   QStringLiteral(".gitignore"),      QStringLiteral(".gitkeep"),
    QStringLiteral("Thumbs.db"),   QStringLiteral("Zone.Identifier"), QStringLiteral("__init__.py"),
    QStringLiteral("desktop.ini"),
};

const QString MARKER_TEXT = QStringLiteral(
    "Mervak moved these files here because each one is a copy of a file that is still in its "
    "original place.\n"
    "To put them back, open Mervak and choose File > Revert Moves.\n"
    "Mervak skips this folder when it scans, so these files are not offered as duplicates "
    "again. Delete this note and Mervak will scan the folder like any other.\n");

const QByteArray& marker_note_bytes() {
    static const QByteArray bytes = [] {
        QString text = MARKER_TEXT;
        text.replace(u'\n', QStringLiteral("\r\n"));
        return text.toUtf8();
    }();
    return bytes;
}

const QString& folded_marker_file_name() {
    static const QString folded = fold(QString::fromUtf16(MARKER_FILE_NAME));
    return folded;
}

bool is_marker_file_name(const QString& name) {
    if (is_ascii(name)) {
        return name.compare(QStringView(MARKER_FILE_NAME), Qt::CaseInsensitive) == 0;
    }
    return full_case_fold(name) == folded_marker_file_name();
}

QString duplicates_folder_of(const QString& root) {
    return PathRules::native().join(root, QString::fromUtf16(DUPLICATES_FOLDER_NAME));
}

bool is_ignored_file_name(const QString& name, const QStringList& ignore_list) {
    const QString folded_name = fold(name);
    if (&ignore_list == &DEFAULT_IGNORE_LIST) {
        for (const QString& folded_entry : folded_default_ignore_list()) {
            if (folded_name_matches(folded_name, folded_entry)) {
                return true;
            }
        }
        return false;
    }
    for (const QString& entry : ignore_list) {
        if (folded_name_matches(folded_name, fold(entry))) {
            return true;
        }
    }
    return false;
}

bool is_hidden_entry(const QString& name, const platform::DirEntry& entry) {
    if (name.startsWith(u'.')) {
        return true;
    }
    if (entry.has_listing_flags) {
        return entry.hidden;
    }
    platform::Status st;
    std::error_code ec;
    return platform::fs().entry_status(entry, false, st, ec) && st.hidden;
}

bool is_directory_junction(const platform::DirEntry& entry) {
    if (entry.has_listing_flags) {
        return entry.junction;
    }
    platform::Status st;
    std::error_code ec;
    return platform::fs().entry_status(entry, false, st, ec) && st.junction;
}

bool is_directory_junction(const QString& path) {
    platform::Status st;
    std::error_code ec;
    return platform::fs().status(to_native_path(path), false, st, ec) && st.junction;
}

bool is_mervak_duplicates_folder(const QString& folder) {
    const QString note = PathRules::native().join(folder, QString::fromUtf16(MARKER_FILE_NAME));
    const auto native = to_native_path(note);
    platform::Status st;
    std::error_code ec;
    if (!platform::fs().status(native, true, st, ec)) {
        if (platform::is_missing_path_error(ec)) {
            return false;
        }
        throw OsError(ec, native);
    }
    return st.type == platform::EntryType::Regular;
}

void write_marker(const QString& folder) {
    const QString note = PathRules::native().join(folder, QString::fromUtf16(MARKER_FILE_NAME));
    const QByteArray& bytes = marker_note_bytes();
    std::error_code ec;
    const auto native = to_native_path(note);
    // Exclusive create: an existing note, edited or not, or anything else of that
    // name (a dangling link included) stays as it is.
    const auto result = platform::fs().write_new_file(native, bytes.constData(),
                                                      static_cast<std::size_t>(bytes.size()), ec);
    if (result == platform::CreateResult::Failed) {
        log_failure_as_warning(lc(), QStringLiteral("Could not write %1").arg(note),
                               OsError(ec, native));
    }
}

QString format_skip_summary(const SkipCounts& c) {
    QStringList parts;
    if (c.ignored_files != 0) {
        parts << group_thousands(c.ignored_files) + u' ' +
                     plural(c.ignored_files, "file", "files") +
                     QStringLiteral(" on the ignore list");
    }
    if (c.hidden_items != 0) {
        parts << group_thousands(c.hidden_items) + QStringLiteral(" hidden ") +
                     plural(c.hidden_items, "item", "items");
    }
    if (!c.unopened_folders.isEmpty()) {
        const auto n = static_cast<std::int64_t>(c.unopened_folders.size());
        parts << group_thousands(n) + u' ' + plural(n, "folder", "folders") +
                     QStringLiteral(" that could not be opened");
    }
    if (c.unreadable_files != 0) {
        parts << group_thousands(c.unreadable_files) + u' ' +
                     plural(c.unreadable_files, "file", "files") +
                     QStringLiteral(" that could not be read");
    }
    if (c.mervak_folders.size() == 1) {
        parts << QStringLiteral("Mervak's duplicates folder (") + c.mervak_folders.first() + u')';
    } else if (c.mervak_folders.size() >= 2) {
        parts << group_thousands(static_cast<std::int64_t>(c.mervak_folders.size())) +
                     QStringLiteral(" Mervak duplicates folders");
    }
    if (parts.isEmpty()) {
        return {};
    }
    if (parts.size() == 1) {
        return QStringLiteral("Skipped ") + parts.first() + u'.';
    }
    const QString last = parts.takeLast();
    return QStringLiteral("Skipped ") + parts.join(QStringLiteral(", ")) + QStringLiteral(" and ") +
           last + u'.';
}

} // namespace mervak
