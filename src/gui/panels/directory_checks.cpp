#include "gui/panels/directory_checks.h"

#include "gui/dialogs/message_box.h"
#include "platform/file_system.h"
#include "utils/errors.h"
#include "utils/text_format.h"

#include <QLoggingCategory>

#include <algorithm>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.panels.directory_checks")

QString system_reason(const std::error_code& ec) {
    return QString::fromStdString(ec.message());
}

QString resolve_on_disk(const QString& entry) {
    try {
        return from_native_path(platform::fs().resolve(to_native_path(entry)));
    } catch (const OsError& e) {
        throw FolderCheckError(entry, QString::fromStdString(e.os_text()));
    } catch (const std::exception& e) {
        throw FolderCheckError(entry, exception_text(e));
    }
}

std::optional<platform::FileIdentity> identity_on_disk(const QString& folder) {
    platform::Status st;
    std::error_code ec;
    if (!platform::fs().status(to_native_path(folder), true, st, ec) ||
        st.type != platform::EntryType::Directory) {
        return std::nullopt;
    }
    return platform::FileIdentity{st.device, st.inode, st.inode_high};
}

std::optional<platform::FileIdentity> identity_of(const QString& folder,
                                                  const FolderPathRules& rules) {
    return rules.identity ? rules.identity(folder) : std::nullopt;
}

// One folder by its text or, where both exist, by the file system's word.
bool one_folder(const QString& a, const QString& b, const FolderPathRules& rules) {
    if (same_folder(a, b, *rules.rules)) {
        return true;
    }
    const auto x = identity_of(a, rules);
    return x && x == identity_of(b, rules);
}

// `inner` is `outer` or lies below it, by text or by the identity of `outer`
// met on the way up from `inner`.
bool inside(const QString& inner, const QString& outer, const FolderPathRules& rules) {
    if (lies_inside(inner, outer, *rules.rules)) {
        return true;
    }
    const auto target = identity_of(outer, rules);
    if (!target) {
        return false;
    }
    for (QString at = inner;;) {
        if (identity_of(at, rules) == target) {
            return true;
        }
        const QString up = rules.rules->parent(at);
        if (up == at || up.isEmpty() || up == QStringLiteral(".")) {
            return false;
        }
        at = up;
    }
}

QStringList resolve_all(const QStringList& dirs, const FolderPathRules& rules) {
    QStringList out;
    out.reserve(dirs.size());
    for (const QString& entry : dirs) {
        out << rules.resolve(entry);
    }
    return out;
}

// The distinct folders of one side, in folder order.
QStringList distinct_sorted(const QStringList& resolved, const FolderPathRules& rules) {
    QStringList out;
    for (const QString& path : resolved) {
        const bool seen = std::any_of(out.begin(), out.end(), [&](const QString& kept) {
            return one_folder(kept, path, rules);
        });
        if (!seen) {
            out << path;
        }
    }
    std::sort(out.begin(), out.end(), [&rules](const QString& a, const QString& b) {
        return folder_order_less(a, b, *rules.rules);
    });
    return out;
}

} // namespace

FolderCheckError::FolderCheckError(QString folder, QString reason)
    : std::runtime_error((folder + QStringLiteral(": ") + reason).toStdString()),
      folder_(std::move(folder)), reason_(std::move(reason)) {}

FolderPathRules FolderPathRules::native() {
    FolderPathRules r;
    r.rules = &PathRules::native();
    r.resolve = resolve_on_disk;
    r.identity = identity_on_disk;
    return r;
}

// --- path rules ---

bool same_folder(const QString& a, const QString& b, const PathRules& rules) {
    return rules.comparison_key(a) == rules.comparison_key(b);
}

bool lies_inside(const QString& inner, const QString& outer, const PathRules& rules) {
    if (rules.comparison_key(rules.split_drive(inner)) !=
        rules.comparison_key(rules.split_drive(outer))) {
        return false; // other drives or shares never contain each other
    }
    const QStringList inner_parts = rules.parts(inner);
    const QStringList outer_parts = rules.parts(outer);
    if (outer_parts.size() > inner_parts.size()) {
        return false;
    }
    for (qsizetype i = 0; i < outer_parts.size(); ++i) {
        if (rules.comparison_key(outer_parts[i]) != rules.comparison_key(inner_parts[i])) {
            return false;
        }
    }
    return true;
}

bool folder_order_less(const QString& a, const QString& b, const PathRules& rules) {
    const QStringList x = rules.comparison_key(a).split(rules.separator());
    const QStringList y = rules.comparison_key(b).split(rules.separator());
    const qsizetype n = std::min(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        const int c = compare_code_points(x[i], y[i]);
        if (c != 0) {
            return c < 0;
        }
    }
    return x.size() < y.size();
}

// --- missing folders ---

QStringList find_missing_directories(const QStringList& directories) {
    QStringList missing;
    for (const QString& entry : directories) {
        if (entry.isEmpty() || entry.contains(QChar(u'\0'))) {
            missing << entry; // a malformed path names nothing
            continue;
        }
        platform::Status st;
        std::error_code ec;
        if (platform::fs().status(to_native_path(entry), true, st, ec)) {
            if (st.type != platform::EntryType::Directory) {
                missing << entry;
            }
        } else if (platform::is_missing_path_error(ec)) {
            missing << entry;
        } else {
            throw FolderCheckError(entry, system_reason(ec));
        }
    }
    return missing;
}

QString format_missing_directories(const QStringList& missing) {
    QStringList lines = missing.mid(0, MAX_MISSING_FOLDERS_LISTED);
    if (missing.size() > MAX_MISSING_FOLDERS_LISTED) {
        lines << QStringLiteral("\u2026and ") +
                     group_thousands(missing.size() - MAX_MISSING_FOLDERS_LISTED) +
                     QStringLiteral(" more");
    }
    const QString p = plural(missing.size(), "it", "them");
    lines << QString()
          << QStringLiteral("Please remove ") + p + QStringLiteral(" from the list, or restore ") +
                 p + QStringLiteral(", and run again.");
    return lines.join(u'\n');
}

// --- nesting and overlap ---

std::optional<QString> check_nested_directories(const QStringList& dirs,
                                                const FolderPathRules& rules) {
    const QStringList p = resolve_all(dirs, rules);
    for (qsizetype i = 0; i < p.size(); ++i) {
        for (qsizetype j = i + 1; j < p.size(); ++j) {
            QString inner;
            QString outer;
            if (inside(p[i], p[j], rules)) {
                inner = p[i];
                outer = p[j];
            } else if (inside(p[j], p[i], rules)) {
                inner = p[j];
                outer = p[i];
            } else {
                continue;
            }
            return QStringList{QStringLiteral("Nested folders detected:"),
                               QString(),
                               inner,
                               QString(),
                               QStringLiteral("is inside:"),
                               QString(),
                               outer,
                               QString(),
                               QStringLiteral("Please remove one of them from this set.")}
                .join(u'\n');
        }
    }
    return std::nullopt;
}

std::optional<QString> check_overlapping_directories(const QStringList& dirs1,
                                                     const QStringList& dirs2,
                                                     const FolderPathRules& rules) {
    const QStringList first = distinct_sorted(resolve_all(dirs1, rules), rules);
    const QStringList second = distinct_sorted(resolve_all(dirs2, rules), rules);
    QStringList shared;
    for (const QString& a : first) {
        if (std::any_of(second.begin(), second.end(),
                        [&](const QString& b) { return one_folder(a, b, rules); })) {
            shared << a;
        }
    }
    if (!shared.isEmpty()) {
        QStringList lines{QStringLiteral("The following folders appear in both sets:"), QString()};
        lines << shared;
        lines << QString() << QStringLiteral("Please remove them from one of the sets.");
        return lines.join(u'\n');
    }
    for (const QString& a : first) {
        for (const QString& b : second) {
            if (inside(a, b, rules) || inside(b, a, rules)) {
                return QStringList{QStringLiteral("Folder overlap detected:"),
                                   QString(),
                                   a,
                                   QString(),
                                   QStringLiteral("overlaps with:"),
                                   QString(),
                                   b,
                                   QString(),
                                   QStringLiteral("Please make sure the folders don't overlap.")}
                    .join(u'\n');
            }
        }
    }
    return std::nullopt;
}

bool directories_pass_checks(QWidget* parent, const std::vector<DirectoryGroup>& groups) {
    const FolderPathRules rules = FolderPathRules::native();
    try {
        QStringList every;
        for (const DirectoryGroup& group : groups) {
            every << group.directories;
        }
        const QStringList missing = find_missing_directories(every);
        if (!missing.isEmpty()) {
            show_warning(parent, QStringLiteral("Folders not found"),
                         missing.size() == 1 ? QStringLiteral("A selected folder no longer exists.")
                                             : QStringLiteral("Selected folders no longer exist."),
                         format_missing_directories(missing));
            return false;
        }
        for (const DirectoryGroup& group : groups) {
            if (!group.check_nesting) {
                continue;
            }
            if (const auto body = check_nested_directories(group.directories, rules)) {
                show_warning(parent, QStringLiteral("Nested folders"),
                             QStringLiteral("Folders in ") + group.description +
                                 QStringLiteral(" overlap."),
                             *body);
                return false;
            }
        }
        for (std::size_t i = 0; i < groups.size(); ++i) {
            for (std::size_t j = i + 1; j < groups.size(); ++j) {
                if (const auto body = check_overlapping_directories(groups[i].directories,
                                                                    groups[j].directories, rules)) {
                    show_warning(parent, QStringLiteral("Overlapping folders"),
                                 QStringLiteral("The two sets share folders."), *body);
                    return false;
                }
            }
        }
        return true;
    } catch (const FolderCheckError& e) {
        qCWarning(lc, "Could not check %s: %s", qUtf8Printable(e.folder()),
                  qUtf8Printable(e.reason()));
        show_warning(parent, QStringLiteral("Folder cannot be checked"),
                     QStringLiteral("A selected folder could not be checked."),
                     e.folder() + QStringLiteral("\n\n") + e.reason());
        return false;
    } catch (const std::exception& e) {
        qCWarning(lc, "Could not check the folders: %s", e.what());
        show_warning(parent, QStringLiteral("Folder cannot be checked"),
                     QStringLiteral("A selected folder could not be checked."), exception_text(e));
        return false;
    }
}

} // namespace mervak
