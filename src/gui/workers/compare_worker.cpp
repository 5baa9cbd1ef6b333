#include "gui/workers/compare_worker.h"

#include "gui/workers/comparing_progress.h"
#include "gui/workers/folder_walker.h"
#include "utils/errors.h"
#include "utils/executor.h"
#include "utils/logging.h"
#include "utils/runtime.h"
#include "utils/text_format.h"

#include <QLoggingCategory>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace mervak {

namespace {

Q_LOGGING_CATEGORY(lc, "Mervak.gui.workers.compare_worker")

bool stop_requested(const CancelTest& should_cancel) {
    return should_cancel && should_cancel();
}

std::int64_t size_sum(const std::vector<File*>& files) {
    std::int64_t sum = 0;
    for (const File* f : files) {
        sum += f->size.value_or(0);
    }
    return sum;
}

// One text per folder, shared by the rows of the files in it.
class SharedFolders {
public:
    QString shared(const QString& folder) {
        auto known = known_.constFind(folder);
        if (known == known_.constEnd()) {
            known = known_.insert(folder);
        }
        return *known;
    }

private:
    QSet<QString> known_;
};

// Frees what the job is done with on a pooled thread, then hands the heap's free
// pages back.
void let_go_elsewhere(std::pair<ContentIndex, ContentIndex> indexes, std::deque<File> records) {
    struct Held {
        std::pair<ContentIndex, ContentIndex> indexes;
        std::deque<File> records;
    };
    auto held = std::make_shared<Held>(Held{std::move(indexes), std::move(records)});
    run_elsewhere([held = std::move(held)]() mutable {
        held.reset();
        memory_let_go();
    });
}

} // namespace

QString sorting_text(std::int64_t done, std::int64_t total) {
    return QStringLiteral("Sorting ") + group_thousands(done) + QStringLiteral(" / ") +
           group_thousands(total) + QStringLiteral(" files by set\u2026");
}

QString rows_text(std::int64_t done, std::int64_t total) {
    return QStringLiteral("Preparing ") + group_thousands(done) + QStringLiteral(" / ") +
           group_thousands(total) + QStringLiteral(" result rows\u2026");
}

const QString RowLocation::SEPARATOR = QStringLiteral(" \u2194 ");

QString RowLocation::text() const {
    if (!in_both_) {
        return own_;
    }
    QString whole;
    whole.reserve(size());
    whole.append(own_).append(SEPARATOR).append(others_);
    return whole;
}

qsizetype RowLocation::size() const {
    return in_both_ ? own_.size() + SEPARATOR.size() + others_.size() : own_.size();
}

bool operator==(const RowLocation& a, const RowLocation& b) {
    if (a.in_both_ == b.in_both_) {
        return a.own_ == b.own_ && a.others_ == b.others_;
    }
    // One text spelled two ways (a folder whose own name holds the separator).
    return a.size() == b.size() && a.text() == b.text();
}

QString CompareResultRow::path() const {
    if (path_join_ == PATH_WHOLE) {
        return path_folder_;
    }
    QString whole;
    whole.reserve(path_folder_.size() + path_name_.size() + 1);
    whole.append(path_folder_);
    if (path_join_ != PATH_JOINED) {
        whole.append(QChar(path_join_));
    }
    return whole.append(path_name_);
}

void CompareResultRow::set_path(const QString& path) {
    const QString& folder = location.own();
    const qsizetype between = path.size() - folder.size() - filename.size();
    // Only a path that is exactly the two texts (with at most one unit between
    // them) is kept in parts: anything else is kept as it came.
    if (!folder.isEmpty() && !filename.isEmpty() && (between == 0 || between == 1) &&
        path.startsWith(folder) && path.endsWith(filename)) {
        const char16_t unit = between == 0 ? PATH_JOINED : path.at(folder.size()).unicode();
        if (between == 0 || (unit != PATH_WHOLE && unit != PATH_JOINED)) {
            path_folder_ = folder;
            path_name_ = filename;
            path_join_ = unit;
            return;
        }
    }
    path_folder_ = path;
    path_name_ = QString();
    path_join_ = PATH_WHOLE;
}

void CompareResultRow::share_location(RowLocation shared) {
    if (path_join_ != PATH_WHOLE && path_folder_ == shared.own()) {
        path_folder_ = shared.own();
    }
    location = std::move(shared);
}

bool operator==(const CompareResultRow& a, const CompareResultRow& b) {
    if (!(a.filename == b.filename && a.location == b.location && a.found_in == b.found_in &&
          a.copies == b.copies && a.size == b.size && a.modified == b.modified)) {
        return false;
    }
    if (a.path_join_ == b.path_join_ && a.path_folder_ == b.path_folder_ &&
        a.path_name_ == b.path_name_) {
        return true;
    }
    // One path kept two ways.
    return a.path() == b.path();
}

const QString CompareWorker::FOUND_IN_FIRST_ONLY = QStringLiteral("First set only");
const QString CompareWorker::FOUND_IN_SECOND_ONLY = QStringLiteral("Second set only");
const QString CompareWorker::FOUND_IN_BOTH = QStringLiteral("Both sets");
const QString CompareWorker::FOUND_IN_BOTH_RENAMED = QStringLiteral("Both sets, different name");
const QString CompareWorker::FOUND_IN_UNREADABLE = QStringLiteral("Could not read");

QString unique_content_key(const QString& path, const PathRules& rules) {
    return QStringLiteral("unique:") + rules.normalized(path);
}

QString location_of(const QString& path, const PathRules& rules) {
    return rules.parent(path);
}

QString other_folders(const QStringList& other_paths, const PathRules& rules) {
    QStringList others;
    QSet<QString> seen;
    for (const QString& p : other_paths) {
        QString folder = location_of(p, rules);
        if (!seen.contains(folder)) {
            seen.insert(folder);
            others.append(std::move(folder));
        }
    }
    std::sort(others.begin(), others.end(), code_point_less);
    return others.join(QStringLiteral(" | "));
}

QString both_sets_location(const QString& own_path, const QStringList& other_paths,
                           const PathRules& rules) {
    return RowLocation(location_of(own_path, rules), other_folders(other_paths, rules)).text();
}

CompareWorker::CompareWorker(QStringList d1, QStringList d2, bool bidirectional_,
                             bool show_same_content_different_name_, bool include_hidden_,
                             bool use_ignore_list_)
    : dirs1(std::move(d1)), dirs2(std::move(d2)), bidirectional(bidirectional_),
      show_same_content_different_name(show_same_content_different_name_),
      include_hidden(include_hidden_), use_ignore_list(use_ignore_list_) {}

CompareResultRow CompareWorker::create_result(const File& file_obj, const QString& found_in,
                                              std::int64_t copies, const PathRules& rules) {
    const QString path = file_obj.path();
    CompareResultRow row;
    row.filename = rules.name(path);
    row.location = location_of(path, rules);
    row.found_in = found_in;
    row.copies = copies;
    row.size = file_obj.size;
    row.modified = file_obj.modified;
    row.set_path(path);
    return row;
}

QSet<QString> CompareWorker::file_names(const std::vector<File*>& files, const PathRules& rules) {
    QSet<QString> names;
    names.reserve(static_cast<qsizetype>(files.size()));
    for (const File* f : files) {
        names.insert(rules.name(f->path()));
    }
    return names;
}

std::vector<File*> CompareWorker::collect_files(const QStringList& paths) {
    FolderWalker walker({.skips = &skips,
                         .should_cancel = cancel_test(),
                         .include_hidden = include_hidden,
                         .use_ignore_list = use_ignore_list});
    std::vector<File*> files;
    FolderWalker::Walk walk = walker.file_records(paths);
    while (auto file = walk.next_file()) {
        files.push_back(&records_.emplace_back(std::move(*file)));
        if (files.size() % STATUS_EVERY_N_FILES == 0) {
            Q_EMIT live_status(QStringLiteral("Scanned ") +
                               group_thousands(static_cast<std::int64_t>(files.size())) +
                               QStringLiteral(" files\u2026"));
        }
    }
    return files;
}

std::pair<ContentIndex, ContentIndex>
CompareWorker::split_by_side(const ContentGroups& groups, const std::vector<File*>& files1,
                             const std::vector<File*>& files2, const std::vector<File*>& left_out,
                             const PathRules& rules, const RowsMade& sorted) {
    // Told in batches: a call per file would cost more than the files' own work.
    constexpr std::int64_t BATCH = 4096;
    std::int64_t untold = 0;
    auto count = [&](std::int64_t n) {
        untold += n;
        if (sorted && untold >= BATCH) {
            sorted(std::exchange(untold, 0));
        }
    };
    const std::unordered_set<const File*> first(files1.begin(), files1.end());
    std::unordered_set<const File*> placed(left_out.begin(), left_out.end());
    count(static_cast<std::int64_t>(placed.size()));
    ContentIndex files1_by_hash;
    ContentIndex files2_by_hash;
    for (const auto& [fingerprint, members] : groups) {
        std::vector<File*> mine;
        std::vector<File*> theirs;
        for (File* f : members) {
            count(placed.insert(f).second ? 1 : 0); // one content may hold a quarter of them
            (first.count(f) ? mine : theirs).push_back(f);
        }
        if (!mine.empty()) {
            files1_by_hash.insert_or_assign(fingerprint, std::move(mine));
        }
        if (!theirs.empty()) {
            files2_by_hash.insert_or_assign(fingerprint, std::move(theirs));
        }
    }
    auto add_ungrouped = [&](const std::vector<File*>& files, ContentIndex& index) {
        for (File* f : files) {
            if (placed.count(f)) {
                continue; // counted with its group
            }
            if (!f->unreadable) {
                index[unique_content_key(f->path(), rules)].push_back(f);
            }
            count(1);
        }
    };
    add_ungrouped(files1, files1_by_hash);
    add_ungrouped(files2, files2_by_hash);
    if (sorted && untold > 0) {
        sorted(untold);
    }
    return {std::move(files1_by_hash), std::move(files2_by_hash)};
}

std::pair<ContentIndex, ContentIndex>
CompareWorker::index_by_identical_content(const std::vector<File*>& files1,
                                          const std::vector<File*>& files2) {
    std::vector<File*> all;
    all.reserve(files1.size() + files2.size());
    all.insert(all.end(), files1.begin(), files1.end());
    all.insert(all.end(), files2.begin(), files2.end());
    const ComparedFiles compared = compare_by_content(
        std::move(all), false, stages_, [this](const QString& text) { Q_EMIT live_status(text); },
        cancel_test());
    // Sorting the groups by side takes seconds at a million files: it counts the
    // files it has placed, from none as soon as the comparing ends, so that the
    // comparing's count does not stand at its total meanwhile.
    const auto listed = static_cast<std::int64_t>(files1.size() + files2.size());
    if (is_cancelled()) {
        return split_by_side(compared.groups, files1, files2, compared.links_left_out);
    }
    Q_EMIT live_status(sorting_text(0, listed));
    std::int64_t sorted = 0;
    std::int64_t shown_percent = 0;
    return split_by_side(compared.groups, files1, files2, compared.links_left_out,
                         PathRules::native(), [&](std::int64_t n) {
                             sorted = std::min(listed, sorted + n);
                             const std::int64_t percent = listed > 0 ? sorted * 100 / listed : 100;
                             if (percent > shown_percent || sorted >= listed) {
                                 shown_percent = percent;
                                 Q_EMIT live_status(sorting_text(sorted, listed));
                             }
                         });
}

QList<CompareResultRow> CompareWorker::find_files_in_both_sets(
    const ContentIndex& files1_by_hash, const ContentIndex& files2_by_hash, bool show_renamed,
    const CancelTest& should_cancel, const PathRules& rules, const RowsMade& rows_made) {
    constexpr std::int64_t ROWS_TOLD_WITHIN_A_CONTENT = 4096;
    QList<CompareResultRow> rows;
    SharedFolders folders;
    std::int64_t untold = 0;
    for (const auto& [key, first_side] : files1_by_hash) {
        const std::vector<File*>* second_side = files2_by_hash.find(key);
        if (!second_side) {
            continue;
        }
        if (stop_requested(should_cancel)) {
            return rows;
        }
        const auto copies = static_cast<std::int64_t>(first_side.size() + second_side->size());
        auto add_side = [&](const std::vector<File*>& own, const std::vector<File*>& other) {
            const QSet<QString> other_names = file_names(other, rules);
            QStringList other_paths;
            other_paths.reserve(static_cast<qsizetype>(other.size()));
            for (const File* f : other) {
                other_paths.append(f->path());
            }
            // Worked out once for the side: every row of it shares the text.
            const QString others = other_folders(other_paths, rules);
            for (const File* f : own) {
                const bool renamed = show_renamed && !other_names.contains(rules.name(f->path()));
                CompareResultRow row = create_result(
                    *f, renamed ? FOUND_IN_BOTH_RENAMED : FOUND_IN_BOTH, copies, rules);
                row.share_location(RowLocation(folders.shared(row.location.own()), others));
                rows.append(std::move(row));
                // One content of a few hundred thousand copies (empty files) takes
                // seconds: its count moves within it too.
                if (++untold == ROWS_TOLD_WITHIN_A_CONTENT && rows_made) {
                    rows_made(std::exchange(untold, 0));
                }
            }
        };
        add_side(first_side, *second_side);
        add_side(*second_side, first_side);
        if (rows_made && untold > 0) {
            rows_made(std::exchange(untold, 0));
        }
    }
    return rows;
}

QList<CompareResultRow> CompareWorker::compare_file_sets(
    const ContentIndex& source_by_hash, const ContentIndex& target_by_hash, const QString& found_in,
    const CancelTest& should_cancel, const PathRules& rules, const RowsMade& rows_made) {
    QList<CompareResultRow> rows;
    SharedFolders folders;
    for (const auto& [key, records] : source_by_hash) {
        if (target_by_hash.contains(key)) {
            continue;
        }
        if (stop_requested(should_cancel)) {
            return rows;
        }
        const auto copies = static_cast<std::int64_t>(records.size());
        for (const File* f : records) {
            CompareResultRow& row = rows.emplaceBack(create_result(*f, found_in, copies, rules));
            row.share_location(folders.shared(row.location.own()));
        }
        if (rows_made) {
            rows_made(copies);
        }
    }
    return rows;
}

CompareSummary CompareWorker::summarize(const std::vector<File*>& files1,
                                        const std::vector<File*>& files2,
                                        const ContentIndex& files1_by_hash,
                                        const ContentIndex& files2_by_hash) {
    CompareSummary s;
    s.files_scanned = static_cast<std::int64_t>(files1.size() + files2.size());
    s.bytes_scanned = size_sum(files1) + size_sum(files2);
    for (const auto* side : {&files1, &files2}) {
        for (const File* f : *side) {
            s.files_unreadable += f->unreadable ? 1 : 0;
        }
    }
    for (const auto& [key, first_side] : files1_by_hash) {
        if (const auto* second_side = files2_by_hash.find(key)) {
            s.files_in_both += static_cast<std::int64_t>(first_side.size() + second_side->size());
        } else {
            s.files_only_in_first += static_cast<std::int64_t>(first_side.size());
            s.bytes_only_in_first += size_sum(first_side);
        }
    }
    for (const auto& [key, second_side] : files2_by_hash) {
        if (!files1_by_hash.contains(key)) {
            s.files_only_in_second += static_cast<std::int64_t>(second_side.size());
            s.bytes_only_in_second += size_sum(second_side);
        }
    }
    return s;
}

void CompareWorker::execute() {
    run_guarded(lc(), QStringLiteral("Error during comparison"), [&] {
        Q_EMIT status(QStringLiteral("Scanning first set of directories..."));
        const std::vector<File*> files1 = collect_files(dirs1);
        if (is_cancelled()) {
            return;
        }
        Q_EMIT status(QStringLiteral("Scanning second set of directories..."));
        const std::vector<File*> files2 = collect_files(dirs2);
        if (is_cancelled()) {
            return;
        }
        stages_.complete(Stage::FIND);

        Q_EMIT status(QStringLiteral("Comparing files by content..."));
        auto indexes = index_by_identical_content(files1, files2);
        const ContentIndex& files1_by_hash = indexes.first;
        const ContentIndex& files2_by_hash = indexes.second;
        if (is_cancelled()) {
            return;
        }
        stages_.complete(Stage::COMPARE);

        const CancelTest should_cancel = cancel_test();
        // The rows take a while at a million files: their count goes out as they
        // are made, with the first content, the last, and whenever its percent
        // rises (the run's own percent stays where the comparing left it).
        const auto listed = static_cast<std::int64_t>(files1.size() + files2.size());
        Q_EMIT live_status(rows_text(0, listed));
        std::int64_t made = 0;
        std::int64_t shown_percent = 0;
        const RowsMade rows_made = [&](std::int64_t n) {
            made = std::min(listed, made + n);
            const std::int64_t percent = listed > 0 ? made * 100 / listed : 100;
            if (percent > shown_percent || made >= listed) {
                shown_percent = percent;
                Q_EMIT live_status(rows_text(made, listed));
            }
        };
        QList<CompareResultRow> rows = find_files_in_both_sets(
            files1_by_hash, files2_by_hash, show_same_content_different_name, should_cancel,
            PathRules::native(), rows_made);
        if (is_cancelled()) {
            return;
        }
        rows.append(compare_file_sets(files1_by_hash, files2_by_hash, FOUND_IN_FIRST_ONLY,
                                      should_cancel, PathRules::native(), rows_made));
        if (bidirectional && !is_cancelled()) {
            rows.append(compare_file_sets(files2_by_hash, files1_by_hash, FOUND_IN_SECOND_ONLY,
                                          should_cancel, PathRules::native(), rows_made));
        }
        if (is_cancelled()) {
            return;
        }
        std::int64_t unreadable = 0;
        for (const auto* side : {&files1, &files2}) {
            for (const File* f : *side) {
                if (f->unreadable) {
                    rows.append(create_result(*f, FOUND_IN_UNREADABLE, 1));
                    ++unreadable;
                }
            }
        }
        if (unreadable > 0) {
            rows_made(unreadable);
        }
        stages_.finish();

        CompareRunResult result;
        result.results = std::move(rows);
        result.summary = summarize(files1, files2, files1_by_hash, files2_by_hash);
        // Files whose names the walks could not name again count as listed and
        // unread, without a row: their text names another file or none.
        result.summary.files_scanned += skips.unreadable_files;
        result.summary.files_unreadable += skips.unreadable_files;
        skips.unreadable_files = 0;
        result.skips = skips;
        // The result holds its own copies: no record outlives the job. They are
        // freed on a pooled thread, as the result goes out: the window waits for
        // this thread's end, and a million keys and records take most of a
        // second to free.
        let_go_of_listed_folders(records_);
        let_go_elsewhere(std::move(indexes), std::move(records_));
        Q_EMIT job_finished(QVariant::fromValue(std::move(result)));
    });
}

} // namespace mervak
