/*
 * Relates paths part by part through the comparison keys of the PathRules, and joins or resolves
 * them; only resolved_path() goes to the file system.
 */
#include "gui/workers/path_relation.h"

#include "platform/file_system.h"

namespace mervak {

std::optional<QStringList> relative_to_root(const QString& file_path, const QString& root,
                                            const PathRules& r) {
    QString file_rest;
    QString root_rest;
    const QString file_drive = r.split_drive(file_path, &file_rest);
    const QString root_drive = r.split_drive(root, &root_rest);
    // A share ("\\server\share") always has its root, written or not.
    auto rooted = [&r](const QString& drive, const QString& rest) {
        return (!rest.isEmpty() && r.is_separator(rest[0])) ||
               (r.style() == PathStyle::Windows && drive.startsWith(QStringLiteral("\\")));
    };
    const bool file_rooted = rooted(file_drive, file_rest);
    const bool root_rooted = rooted(root_drive, root_rest);
    // Matching components are not enough: a rooted path and an unrooted one, or paths on two
    // drives, name different places.
    if (file_rooted != root_rooted ||
        r.comparison_key(file_drive) != r.comparison_key(root_drive)) {
        return std::nullopt;
    }
    const QStringList file_parts = r.parts(file_path);
    const QStringList root_parts = r.parts(root);
    // Also keeps file_parts[i] within bounds in the loop below.
    if (root_parts.size() > file_parts.size()) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < root_parts.size(); ++i) {
        if (r.comparison_key(file_parts[i]) != r.comparison_key(root_parts[i])) {
            return std::nullopt;
        }
    }
    // Root parts a, b and file parts a, b, c give c, in the file's own spelling. Equal paths give
    // an empty list, which differs from nullopt.
    return file_parts.mid(root_parts.size());
}

QString resolved_path(const QString& path) {
    return from_native_path(platform::fs().resolve(to_native_path(path)));
}

QString join_parts(QString base, const QStringList& parts) {
    for (const QString& p : parts) {
        base = PathRules::native().join(base, p);
    }
    return base;
}

} // namespace mervak
