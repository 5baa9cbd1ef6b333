#pragma once

// Compares two sets of folders by content, in the background: every listed file
// becomes one row (in both sets, first set only, second set only, unreadable).

#include "data_types/file.h"
#include "gui/workers/base_worker.h"
#include "platform/path_rules.h"
#include "utils/ordered_map.h"
#include "utils/scan_filters.h"

#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace mervak {

// A row's LOCATION: its file's folder and, for a file in both sets, " ↔ " and the
// other side's folders. That last part may name thousands of folders, so the rows
// of one content and side share one text of it; the whole is made only for the
// cells on screen and for what is written out.
class RowLocation {
public:
    static const QString SEPARATOR;

    RowLocation() = default;
    // A plain location: the folder alone.
    RowLocation(QString own) : own_(std::move(own)) {}
    RowLocation(QString own, QString others)
        : own_(std::move(own)), others_(std::move(others)), in_both_(true) {}

    const QString& own() const { return own_; }
    // The other side's folders, joined; empty on a plain location.
    const QString& others() const { return others_; }
    bool in_both() const { return in_both_; }
    QString text() const;
    qsizetype size() const;

    friend bool operator==(const RowLocation& a, const RowLocation& b);

private:
    QString own_;
    QString others_;
    bool in_both_ = false;
};

struct CompareResultRow {
    QString filename;
    RowLocation location;
    QString found_in;
    std::int64_t copies = 0;
    // Kept in their own bytes, as a record keeps them: a million rows.
    OptionalSize size;
    OptionalTime modified;

    // The file's whole path. One that is the location's own folder and the name
    // joined is kept as those two texts, shared with the row's own: a result's
    // rows would otherwise hold every path a second time. Set the name and the
    // location first; what they become later leaves the path as it was.
    QString path() const;
    void set_path(const QString& path);
    // The location set anew; its own folder's text is shared with the path where
    // the path is made of an equal text (the path stays what it was).
    void share_location(RowLocation shared);

    friend bool operator==(const CompareResultRow& a, const CompareResultRow& b);

private:
    // How the path is made: whole in `path_folder_`, the two texts joined with
    // nothing between them, or (any other unit) with that unit between them.
    static constexpr char16_t PATH_WHOLE = 0;
    static constexpr char16_t PATH_JOINED = 1;

    QString path_folder_;
    QString path_name_;
    char16_t path_join_ = PATH_WHOLE;
};

struct CompareSummary {
    std::int64_t files_scanned = 0;
    std::int64_t bytes_scanned = 0;
    std::int64_t files_unreadable = 0;
    std::int64_t files_in_both = 0;
    std::int64_t files_only_in_first = 0;
    std::int64_t bytes_only_in_first = 0;
    std::int64_t files_only_in_second = 0;
    std::int64_t bytes_only_in_second = 0;

    friend bool operator==(const CompareSummary&, const CompareSummary&) = default;
};

struct CompareRunResult {
    QList<CompareResultRow> results;
    CompareSummary summary;
    SkipCounts skips;
};

// Content key -> one side's records under it, in group or listing order.
using ContentIndex = OrderedMap<QString, std::vector<File*>>;

// The key of a readable record that stands in no content group: never equal to a
// fingerprint, one per lexically normalised path.
QString unique_content_key(const QString& path, const PathRules& rules = PathRules::native());

// A row's plain location: the parent folder of the path (a drive's root for a file
// at the top of a drive).
QString location_of(const QString& path, const PathRules& rules = PathRules::native());

// The other side's part of a both-set location: the distinct folders of
// `other_paths` in code-point order, joined by " | ".
QString other_folders(const QStringList& other_paths, const PathRules& rules = PathRules::native());

// A both-set row's location: its own folder, " ↔ ", then the other side's distinct
// folders in code-point order joined by " | ".
QString both_sets_location(const QString& own_path, const QStringList& other_paths,
                           const PathRules& rules = PathRules::native());

// The live text of a comparison's stage that sorts the grouped files by set, as
// it places them: "Sorting 12,000 / 1,000,000 files by set…" (of all listed).
QString sorting_text(std::int64_t done, std::int64_t total);

// The live text of a comparison's last stage, as its rows are made: "Preparing
// 12,000 / 1,000,000 result rows…" (the files the rows are made for, of all listed).
QString rows_text(std::int64_t done, std::int64_t total);

class CompareWorker : public BaseWorker {
    Q_OBJECT
public:
    static const QString FOUND_IN_FIRST_ONLY;
    static const QString FOUND_IN_SECOND_ONLY;
    static const QString FOUND_IN_BOTH;
    static const QString FOUND_IN_BOTH_RENAMED;
    static const QString FOUND_IN_UNREADABLE;

    static constexpr int STATUS_EVERY_N_FILES = 50;

    CompareWorker(QStringList dirs1, QStringList dirs2, bool bidirectional = true,
                  bool show_same_content_different_name = false, bool include_hidden = true,
                  bool use_ignore_list = false);

    QStringList dirs1;
    QStringList dirs2;
    bool bidirectional;
    bool show_same_content_different_name;
    bool include_hidden;
    bool use_ignore_list;
    SkipCounts skips;

    // Pure steps, public so that tests can pin them with either path rules.
    static CompareResultRow create_result(const File& file_obj, const QString& found_in,
                                          std::int64_t copies,
                                          const PathRules& rules = PathRules::native());
    static QSet<QString> file_names(const std::vector<File*>& files,
                                    const PathRules& rules = PathRules::native());
    static CompareSummary summarize(const std::vector<File*>& files1,
                                    const std::vector<File*>& files2,
                                    const ContentIndex& files1_by_hash,
                                    const ContentIndex& files2_by_hash);

    // Told the number of rows made since it was last told, once per content key
    // (and every few thousand rows within a content held by both sets).
    using RowsMade = std::function<void(std::int64_t rows)>;

    // The rows of both-set content and of one side's own content; `should_cancel`
    // ends the list early (what was built so far comes back).
    static QList<CompareResultRow>
    find_files_in_both_sets(const ContentIndex& files1_by_hash, const ContentIndex& files2_by_hash,
                            bool show_same_content_different_name, const CancelTest& should_cancel,
                            const PathRules& rules = PathRules::native(),
                            const RowsMade& rows_made = {});
    static QList<CompareResultRow>
    compare_file_sets(const ContentIndex& source_by_hash, const ContentIndex& target_by_hash,
                      const QString& found_in, const CancelTest& should_cancel,
                      const PathRules& rules = PathRules::native(), const RowsMade& rows_made = {});

    // Splits the groups by side and gives every readable ungrouped record its own key.
    // Records in `left_out` (links to listed files) stand in neither index.
    // `sorted` is told, in batches, how many records have been placed since it was
    // last told; every record of both lists once, whatever became of it.
    static std::pair<ContentIndex, ContentIndex>
    split_by_side(const ContentGroups& groups, const std::vector<File*>& files1,
                  const std::vector<File*>& files2, const std::vector<File*>& left_out = {},
                  const PathRules& rules = PathRules::native(), const RowsMade& sorted = {});

protected:
    void execute() override;

private:
    std::vector<File*> collect_files(const QStringList& paths);
    std::pair<ContentIndex, ContentIndex>
    index_by_identical_content(const std::vector<File*>& files1, const std::vector<File*>& files2);

    std::deque<File> records_; // stable addresses: a record's side is its identity
};

} // namespace mervak

Q_DECLARE_METATYPE(mervak::CompareResultRow)
Q_DECLARE_METATYPE(mervak::CompareSummary)
Q_DECLARE_METATYPE(mervak::CompareRunResult)
