#pragma once

// The job behind "Move Duplicates": moves each chosen (or found) duplicate by
// rename into the "duplicates" folder at the top of the folder being cleaned,
// records every move and removed folder in the run's history, and removes the
// folders left empty. A file goes only while its kept copy is still in place,
// both unchanged since they were compared, and only while its move can be
// recorded.

#include "gui/workers/analyze_duplicates_worker.h"
#include "gui/workers/base_worker.h"
#include "gui/workers/held_folders.h"
#include "gui/workers/path_relation.h"
#include "move_history/move_history.h"
#include "platform/file_system.h"
#include "utils/scan_filters.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QMultiHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mervak {

class FolderLocks;

class MoveHistory;

struct MoveDuplicatesResult {
    std::int64_t moved = 0;
    QList<std::pair<QString, QString>> failed_paths; // (path, reason), in the order they failed
    std::int64_t missing = 0;
    bool remove_empty_folders = true;
    std::int64_t removed_folders = 0;
    SkipCounts skips;
    // Every move and removed folder is recorded before it happens. The history
    // could not take a record, so the run stopped before its next
    // change: `left_in_place` files were not tried and no folder was removed after.
    bool stopped_for_history = false;
    std::int64_t left_in_place = 0;
    // The system would let the run open no more files (folders, the files it
    // moves): it stopped there, as for its history.
    bool stopped_for_open_files = false;
    // Moves this job wrote into the run's history (and did not take back): what
    // a revert of the run puts back. The cancel report carries it too.
    std::int64_t moves_recorded = 0;
};

struct MoveDuplicatesOptions {
    bool remove_empty_folders = true;
    MoveHistory* history = nullptr; // not owned; none: nothing is recorded
    bool include_hidden = true;
    bool use_ignore_list = false;
    // The files to move; none makes a discovery run.
    std::optional<QStringList> paths_to_move = std::nullopt;
    // The duplicate sets the files to move were chosen from, as the analysis
    // found them. With them, a file goes only while it and one of its set's
    // kept copies (the members that are not moved) are unchanged.
    std::optional<QList<QList<DuplicateFileInfo>>> sets = std::nullopt;
};

class MoveDuplicatesWorker : public BaseWorker {
    Q_OBJECT
public:
    using Options = MoveDuplicatesOptions;

    MoveDuplicatesWorker(QStringList dirs_to_clean, QStringList dirs_to_compare,
                         Options options = {});
    // What the job kept of a large run (a file's expectation for each of
    // hundreds of thousands of moves, the sets, the paths) is freed on a pooled
    // thread: the run's end drops the worker on the window thread.
    ~MoveDuplicatesWorker() override;
    // Called on the thread that frees what a worker kept, right before it does
    // (for tests).
    static void set_let_go_hook_for_testing(std::function<void()> hook);

    static constexpr std::int64_t DIRECTORIES_PER_STATUS = 100;

    static const QString NOT_INSIDE;
    static const QString TARGET_TAKEN;
    static const QString CLIMBS_OUT;
    static const QString TARGET_OUTSIDE;
    static const QString CHANGED;
    static const QString KEPT_COPY_GONE;
    static const QString KEPT_COPY_CHANGED;
    static const QString NOT_OUR_FOLDER;
    static const QString NOT_A_FILE;
    static const QString LINK_ON_THE_WAY;
    static const QString NOTE_NOT_WRITTEN;
    static const QString NOT_THE_LOCKED_FOLDER;
    // Why a run moves nothing at all: the duplicates folder (%1) of a folder
    // being cleaned (%2) is another volume mounted there.
    static const QString DUPLICATES_ON_OTHER_VOLUME;
    // That reason for the first such folder of `dirs_to_clean`, as they are
    // now (a tab asks before a run begins); none when there is none.
    static std::optional<QString> duplicates_on_other_volume(const QStringList& dirs_to_clean);

    // The folders the run locked when it began; with them, a folder being
    // cleaned that is no longer the one locked (swapped since) moves nothing.
    // None (the default): the roots are taken as they are.
    void set_root_locks(const FolderLocks* locks) { root_locks_ = locks; }
    // The history the job records into; none: nothing is recorded.
    MoveHistory* history() const { return history_; }

    // A file's place: the folder being cleaned, as the caller wrote it, and the
    // components that follow it.
    struct Location {
        QString root;
        QStringList relative;
    };

    std::optional<Location> locate_in_root(const QString& filepath);

protected:
    void execute() override;
    // The moves recorded so far, as `moves_recorded`.
    QVariant cancel_report() const override;

private:
    struct ListedFile {
        QString path;
        bool is_link = false;
    };
    // What must still hold when a file's turn comes: the file and one of its kept
    // copies as they were when compared.
    struct Expectation {
        DuplicateFileInfo self;
        // One list per set, shared by every file of the set that goes.
        std::shared_ptr<const std::vector<DuplicateFileInfo>> kept_copies;
    };

    // The duplicates folder at the top of one folder being cleaned, as the run
    // holds it: written into only while it is ours (it holds our note, or it
    // was empty), made with its note when missing, made again where the
    // record says when it moved, and removed at the end when this run made it
    // and moved nothing into it.
    class DuplicatesFolder {
    public:
        // Before a move into it: what stands at its name in `root` is looked at
        // until the run holds it, the file's name at its place (as far as that
        // exists) must be free, the folder ours, and the way there no link.
        // `left_over` answers whether what stands at the name is a placeholder
        // a stopped run left, and removes it then: the name is free after all.
        using LeftOver =
            std::function<bool(const platform::FolderHandle& folder, const platform::path& name,
                               const platform::Status& there)>;
        void check_before_move(const HeldFolders& root, const QString& shown,
                               const QStringList& way_parts, const QString& name,
                               const QString& target, const LeftOver& left_over);
        // The file's place, made right before the move and checked to stand
        // where the record says.
        HeldFolders::Reached place(const HeldFolders& root, const QString& filepath,
                                   const QStringList& way_parts, const QString& target,
                                   HeldFolders::ActChecks& act);
        void received() { received_ = true; }
        // Held no longer: the tidy-up reaches it from its root, and may remove it.
        void let_go();
        void remove_if_unused(HeldFolders& root);

    private:
        void check_ours(const QString& shown, const std::optional<platform::Status>& there);
        // Holds the folder (made when missing) with its note in place; refuses
        // the move (and takes back a folder it just made) when the note is not
        // there after all.
        void prepare(const HeldFolders& root, const QString& filepath);

        HeldFolders held_;      // open once the folder is held
        bool ours_ = false;     // it holds our note, or was empty
        bool made_ = false;     // this run made it
        bool received_ = false; // a file went into it
    };

    // A folder being cleaned as the run holds it, with its duplicates folder.
    struct HeldRoot {
        bool tried = false;
        HeldFolders root;        // open when the folder could be opened
        std::error_code failure; // why it could not
        DuplicatesFolder duplicates;
        bool not_locked = false; // opened, but not the folder the run locked
        // Its volume keeps a file's birth time across a rename (not an overlay),
        // so that the record may name the file by it.
        bool births_last = true;
    };
    // A file to move, reached in its held folder: where it is and how it stands.
    struct Source {
        HeldFolders::Reached from; // its folder
        platform::path name;       // in it
        platform::Status status;
    };

    // Opens every folder being cleaned, once for the run; what cannot be opened
    // fails its files. Every move and removal below a folder goes through it.
    void hold_roots();
    // A duplicates folder that is another volume mounted in its folder being
    // cleaned could take no file by rename: the run is refused before it
    // changes anything (std::runtime_error with the reason).
    void refuse_duplicates_on_other_volumes();
    QString resolved_root(const QString& root);
    // The held folder being cleaned that `root` (as written in dirs_to_clean)
    // names; opened on the first request, once.
    HeldRoot& held_root(const QString& root);
    void record_failure(const QString& filepath, const QString& reason);
    // True when moved; false when outside every folder (recorded) or vanished
    // (counted). A refused or failed move throws a file-system error.
    bool move_to_duplicates(const QString& filepath);
    // The file in its held folder, a regular file as it was compared; none when
    // it is gone (counted).
    std::optional<Source> reach_source(HeldRoot& held, const Location& location,
                                       const QString& filepath);
    // Records the move, then renames the file into its place; the record is
    // taken back when nothing moved.
    void record_and_rename(HeldRoot& held, const Source& source, const QString& filepath,
                           const QStringList& way_parts, const QString& target);
    // Whether `there`, at the target of the file at `filepath` (as it stands
    // now: `source`), is the placeholder of an earlier run's move of that very
    // file, killed before its rename; removed then.
    bool clear_left_placeholder(const platform::FolderHandle& folder, const platform::path& name,
                                const platform::Status& there, const QString& filepath,
                                const QString& target, const platform::Status& source);
    std::int64_t move_paths(const QStringList& paths);
    void check_unchanged(const QString& filepath, const platform::Status& now) const;
    void remove_empty_folders_below_roots();
    // Removes what this run made and moved nothing into.
    void remove_unused_duplicates_folders();
    void expect_from_sets(const QList<QList<DuplicateFileInfo>>& sets);

    std::optional<QStringList> discover_duplicate_paths();
    std::vector<ListedFile> collect_file_paths(const QStringList& paths);
    QStringList find_duplicate_paths(const std::vector<ListedFile>& files_to_clean_paths,
                                     const std::vector<ListedFile>& files_to_compare_paths);

    // Moves this job recorded: the history's count less what it held before.
    std::int64_t moves_recorded() const;
    // Gives the history the identity of every root the run holds as locked,
    // once, before this job's first record.
    void record_root_ids();

    // The job's settings; the tab reads only what the result and the cancel
    // report carry.
    QStringList dirs_to_clean_;
    QStringList dirs_to_compare_;
    bool remove_empty_folders_;
    MoveHistory* history_;
    bool include_hidden_;
    bool use_ignore_list_;
    std::optional<QStringList> paths_to_move_;
    const FolderLocks* root_locks_ = nullptr;
    // What the job has done so far.
    std::int64_t total_files_ = 0;
    std::int64_t processed_files_ = 0;
    SkipCounts skips_;
    QList<std::pair<QString, QString>> failed_paths_;
    std::int64_t missing_count_ = 0;
    std::int64_t removed_folder_count_ = 0;
    bool stopped_for_history_ = false;
    bool stopped_for_open_files_ = false;

    int recorded_before_ = 0;
    QHash<QString, QString> resolved_roots_;
    QHash<QString, Expectation> expectations_;
    // One per entry of dirs_to_clean; a folder written twice is held once.
    std::vector<HeldRoot> held_roots_;
    std::optional<QList<QList<DuplicateFileInfo>>> sets_;
    bool root_ids_recorded_ = false;
    // The history's moves that took their destination's name with a
    // placeholder, by the destination's comparison key; read once a target is
    // found taken by an empty file.
    std::optional<QMultiHash<QString, PlaceholderMove>> placeholder_moves_;
};

} // namespace mervak

Q_DECLARE_METATYPE(mervak::MoveDuplicatesResult)
