#include "gui/workers/empty_folder_removal.h"

#include "gui/workers/folder_walker.h"

#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/os_error.h"
#include "platform/path_rules.h"
#include "utils/scan_filters.h"

#include <QLoggingCategory>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.empty_folder_removal")

const PathRules& rules() {
    return PathRules::native();
}

const std::string& marker_native_name() {
    static const std::string name = QString::fromUtf16(MARKER_FILE_NAME).toStdString();
    return name;
}

// The longest form an unedited note can take: every line end as CR LF.
qsizetype longest_marker_size() {
    static const qsizetype size = [] {
        QString text = MARKER_TEXT;
        text.replace(u'\n', QStringLiteral("\r\n"));
        return text.toUtf8().size();
    }();
    return size;
}

QString marker_path(const QString& folder) {
    return rules().join(folder, QString::fromUtf16(MARKER_FILE_NAME));
}

} // namespace

QStringList folders_to_tidy(const QString& root, bool include_hidden) {
    QStringList out;
    platform::Status root_status;
    std::error_code root_error;
    if (!platform::fs().status(to_native_path(root), true, root_status, root_error)) {
        return out; // a root that cannot be looked at is not listed either
    }
    // Another file system mounted below the root is not entered, as a listing
    // never enters a junction.
    auto on_the_roots_device = [&root_status](const QString& folder) {
        platform::Status st;
        std::error_code ec;
        return platform::fs().status(to_native_path(folder), false, st, ec) &&
               st.device == root_status.device;
    };
    std::vector<QString> stack{rules().normal_form(root)};
    while (!stack.empty()) {
        const QString folder = std::move(stack.back());
        stack.pop_back();
        std::vector<platform::DirEntry> entries;
        try {
            entries = platform::fs().list_directory(to_native_path(folder));
        } catch (const std::system_error&) {
            continue; // left out, with everything below it
        }
        out << folder;
        std::vector<QString> subfolders;
        for (const auto& e : entries) {
            // Links are not followed: only real folders are entered, by the same
            // rules as a listing of the tree.
            if (e.type != platform::EntryType::Directory) {
                continue;
            }
            const QString name = from_native_name(e.name);
            const QString path = rules().join(folder, name);
            if (judge_subfolder(e, name, path, include_hidden) == SubfolderVerdict::Enter &&
                on_the_roots_device(path)) {
                subfolders.push_back(path);
            }
        }
        for (auto it = subfolders.rbegin(); it != subfolders.rend(); ++it) {
            stack.push_back(std::move(*it));
        }
    }
    return out;
}

bool holds_only_the_untouched_marker(const QString& folder,
                                     const std::vector<std::string>& entry_names) {
    if (entry_names.size() != 1 || entry_names.front() != marker_native_name()) {
        return false;
    }
    const qsizetype limit = longest_marker_size();
    QByteArray bytes(limit + 1, Qt::Uninitialized);
    platform::InputFile in(to_native_path(marker_path(folder)));
    const std::size_t got = in.read_full(bytes.data(), static_cast<std::size_t>(bytes.size()));
    if (static_cast<qsizetype>(got) > limit) {
        return false; // longer than any unedited form
    }
    bytes.truncate(static_cast<qsizetype>(got));
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        return false; // an editor's byte-order mark is an edit
    }
    QString text = QString::fromUtf8(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    return text == MARKER_TEXT;
}

namespace {

enum class Removal { Removed, Kept, Stopped };

// One folder: kept when anything but an unedited note is in it; stopped, with
// nothing changed, when the scope says no right before the removal.
Removal remove_if_empty(const QString& folder, const RemovalScope& scope) {
    const auto native = to_native_path(folder);
    std::vector<std::string> names;
    for (const auto& e : platform::fs().list_directory(native)) {
        names.push_back(e.name);
    }
    if (!names.empty() && !holds_only_the_untouched_marker(folder, names)) {
        return Removal::Kept;
    }
    if (scope.may_remove && !scope.may_remove(folder)) {
        return Removal::Stopped;
    }
    auto fail = [&](const OsError& e) {
        if (scope.not_removed) {
            scope.not_removed(folder);
        }
        throw e;
    };
    bool note_deleted = false;
    if (!names.empty()) {
        std::error_code ec;
        const auto note = to_native_path(marker_path(folder));
        if (platform::fs().remove_file(note, ec)) {
            note_deleted = true;
        } else if (!platform::is_missing_path_error(ec)) {
            fail(OsError(ec, note));
        }
    }
    std::error_code ec;
    if (!platform::fs().remove_directory(native, ec)) {
        if (note_deleted) {
            // The folder stays, so its note must too: without it the moved copies
            // inside would be offered as duplicates again.
            write_marker(folder);
        }
        fail(OsError(ec, native));
    }
    return Removal::Removed;
}

} // namespace

bool remove_folder_if_empty(const QString& folder) {
    return remove_if_empty(folder, RemovalScope{}) == Removal::Removed;
}

QStringList delete_empty_subdirectories(const QString& path, const RemovalScope& scope) {
    const QStringList folders = folders_to_tidy(path, scope.include_hidden);
    QStringList removed;
    // Backwards through a top-down walk: every folder after all folders below it.
    for (qsizetype i = folders.size() - 1; i >= 1; --i) {
        const QString& folder = folders[i];
        Removal outcome = Removal::Kept;
        try {
            outcome = remove_if_empty(folder, scope);
        } catch (const std::system_error&) {
            qCInfo(lc, "Could not remove empty directory %s", qUtf8Printable(folder));
        }
        if (outcome == Removal::Stopped) {
            break;
        }
        if (outcome == Removal::Removed) {
            removed << folder;
            if (scope.removed && !scope.removed(folder)) {
                break;
            }
        }
    }
    return removed;
}

} // namespace mervak
