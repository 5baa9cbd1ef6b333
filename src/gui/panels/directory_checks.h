#pragma once

// The checks a duplicate tool makes of its folder sets before a run: a folder
// that no longer exists, folders of one set nested in each other, and two sets
// that share or nest folders. At the first problem one warning names the
// folders and the answer is false; nothing is changed either way.

#include "platform/kernel_lock.h"
#include "platform/path_rules.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class QWidget;

namespace mervak {

// One folder set as a tab holds it, and how its warnings name it.
struct DirectoryGroup {
    QString description;       // "this set", "the Compare Against set", …
    QStringList directories;   // as the folder list holds them, in list order
    bool check_nesting = true; // false for reference sets, whose folders may nest
};

inline constexpr int MAX_MISSING_FOLDERS_LISTED = 10;

// A folder whose state the system would not tell (other than "not there"):
// the checks warn with the folder and the system's reason and start nothing.
class FolderCheckError : public std::runtime_error {
public:
    FolderCheckError(QString folder, QString reason);
    const QString& folder() const { return folder_; }
    const QString& reason() const { return reason_; }

private:
    QString folder_;
    QString reason_;
};

// How the checks compare folders: a rule set and a resolution to the final
// location. The program uses the build platform's; tests also run the Windows
// rules on written paths alone.
struct FolderPathRules {
    const PathRules* rules = &PathRules::native();
    // Absolute, links followed; throws FolderCheckError when the system refuses.
    std::function<QString(const QString&)> resolve;
    // The identity of the existing folder at a resolved path (none where
    // nothing is there): two texts that name one folder by the file system's
    // own rules (NTFS folds letters its own way; a bind mount) are one folder.
    // Empty: the texts alone decide.
    std::function<std::optional<platform::FileIdentity>(const QString&)> identity;
    static FolderPathRules native();
};

// Runs the three checks in order and shows at most one warning over `parent`.
bool directories_pass_checks(QWidget* parent, const std::vector<DirectoryGroup>& groups);

// The entries that name no existing folder (links followed), in order, with
// duplicates. Throws FolderCheckError when an entry's state cannot be read.
QStringList find_missing_directories(const QStringList& directories);

// The body of the missing-folder warning (for a list that is not empty).
QString format_missing_directories(const QStringList& missing);

// The nesting check of one set: the warning body, or none.
std::optional<QString> check_nested_directories(const QStringList& dirs,
                                                const FolderPathRules& rules);
// The overlap check of two sets (`dirs1` the earlier one): the body, or none.
std::optional<QString> check_overlapping_directories(const QStringList& dirs1,
                                                     const QStringList& dirs2,
                                                     const FolderPathRules& rules);

// Path rules of the checks, on resolved texts.
bool same_folder(const QString& a, const QString& b, const PathRules& rules);
// True when `inner` is `outer` or lies below it (whole parts only, same drive).
bool lies_inside(const QString& inner, const QString& outer, const PathRules& rules);
// Part by part, letter case as the rules say, code-point order; an ancestor first.
bool folder_order_less(const QString& a, const QString& b, const PathRules& rules);

} // namespace mervak
