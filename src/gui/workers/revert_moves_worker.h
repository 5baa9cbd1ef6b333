#pragma once

// Puts one recorded move run back: every moved file returns to its empty
// original place, the removed folders come back, the duplicates folders that
// the revert emptied go, and the run file is marked reverted once nothing of it
// is left to put back. Nothing is ever overwritten.

#include "gui/workers/base_worker.h"
#include "gui/workers/held_folders.h"
#include "move_history/move_history.h"
#include "move_history/placeholder_records.h"

#include <QMetaType>
#include <QMultiHash>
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

struct RevertResult {
    std::int64_t restored = 0;
    std::int64_t occupied = 0;
    std::int64_t missing = 0;
    std::int64_t failed = 0;
    std::int64_t folders = 0;
    std::int64_t cleaned = 0;
    // Whether the run is now marked reverted. It is marked only when no file
    // failed, no original place was taken and no file was passed over as
    // another one, so that a partial revert stays in the list to be tried
    // again; false too when the mark could not be written.
    bool marked = false;
    // Recorded moves with nothing to do: the file was never moved (the run
    // stopped between the record and the rename) or is back already.
    std::int64_t in_place = 0;
    // Recorded moves whose recorded place holds another file than the one the
    // run moved (replaced, or changed since): it is neither put back nor removed.
    std::int64_t other_file = 0;
    // Records of the run file that could not be read (an edited or damaged
    // line): what they stand for is not known, so nothing is done for them and
    // the run is not marked reverted.
    std::int64_t unreadable = 0;
    // The system let the revert open no more files: it stopped at the move it
    // was at, with that one and the rest left as they were, and the run unmarked.
    bool stopped_for_open_files = false;
    friend bool operator==(const RevertResult&, const RevertResult&) = default;
};

// Whether the file `now` is the one its move recorded as `recorded`. Where the
// volume keeps identities (`stable_ids`) it must have the recorded inode (file
// ID); then its birth time, where both sides have one, tells it even after the
// user edited it, and else its size and modification time must be as moved.
// Where identities do not last (FAT, exFAT), size and modification time, and
// the birth time where kept, must all be as moved. Where a rename may give a
// file a new birth time (an overlay; `births_last` false), the birth time is
// no part of the identity.
bool is_moved_file(const MovedFile& recorded, const platform::Status& now, bool stable_ids,
                   bool births_last = true);

class RevertMovesWorker : public BaseWorker {
    Q_OBJECT
public:
    // The run a list showed: its records are read when the revert starts, on the
    // worker's thread, and only while the file is still what was listed; then
    // one at a time as they are put back, so that a run of any size costs the
    // same memory.
    explicit RevertMovesWorker(RunSummary listed);
    // A run already read with every record.
    explicit RevertMovesWorker(Run record);

    // Fills restored, occupied, missing and failed.
    RevertResult restore_files();
    std::int64_t recreate_folders();
    QStringList duplicates_folders();
    std::int64_t remove_emptied_duplicates_folders();

    // The recorded root whose move (source, destination) is, or none: the
    // destination is "duplicates" under that root followed by a relative path,
    // and the source is the root followed by the same relative path. The run
    // file is plain text anyone can edit; no other record may drive a rename.
    std::optional<qsizetype> recorded_root_of(const QString& source,
                                              const QString& destination) const;

    // Why a record's rename is refused (the reason goes to the log).
    static const QString DUPLICATES_CHANGED;
    static const QString ORIGINAL_IS_LINK;
    // Why a listed run is not put back at all (%1: the run file); the run ends
    // failed with this text and nothing moves.
    static const QString RUN_FILE_GONE;
    static const QString RUN_FILE_CHANGED;
    static const QString RUN_FILE_UNREADABLE; // %2: the system's reason
    static const QString NOT_THE_LOCKED_FOLDER;
    // A recorded root whose folder is not the one the run cleaned (renamed away
    // and another made in its name, or a link pointed elsewhere).
    static const QString NOT_THE_RUNS_FOLDER;

    // The run to put back. Built from a summary, it holds only the run's path,
    // start, roots and revert; its records stay in the file and are read one at
    // a time.
    Run record;

    // Opens every recorded root, once for the revert; a root that cannot be
    // opened fails its own records. Everything put back is reached from these.
    void hold_roots();
    // The summary the revert was started from, if it was.
    std::optional<RunSummary> listed;
    // The history's lock as the run took it when it began; without one held,
    // the worker takes the lock itself.
    const RunLock* held_run_lock = nullptr;
    // The folders the run locked when it began; with them, a recorded root that
    // is no longer the folder locked (swapped since) gets nothing back. None:
    // the roots are taken as they are.
    const FolderLocks* root_locks = nullptr;

protected:
    void execute() override;
    // The files put back so far, as `restored`.
    QVariant cancel_report() const override;

private:
    // A recorded root as the revert holds it, with its duplicates folder.
    struct HeldRoot {
        HeldFolders root;        // open when it could be opened
        std::error_code failure; // why it could not
        QString failure_text;
        HeldFolders duplicates; // open once reached
        bool duplicates_tried = false;
        std::error_code duplicates_failure;
        // Its volume keeps file identities, as recorded and as it is now.
        bool stable_ids = true;
        // Its volume keeps birth times across a rename, as recorded and as it
        // is now (an overlay does not).
        bool births_last = true;
    };

    // Checks the listed run's file against the list and reads its header.
    // Throws std::runtime_error, with the text the run ends with, when the file
    // is gone or has changed.
    void load_listed();
    using MoveFn = std::function<bool(const QString& source, const QString& destination,
                                      const std::optional<MovedFile>& moved)>;
    // The recorded moves in file order (from `record`, or read from the file
    // one at a time), until `fn` answers false. Throws OsError.
    void for_each_move(const MoveFn& fn);
    void for_each_removed_folder(const std::function<void(const QString&)>& fn);
    // Notes the roots whose duplicates folder `destination` lies in.
    void note_destination(const QString& destination);
    // The relative path below the root of `root_index` of a recorded path.
    QStringList below_root(qsizetype root_index, const QString& path) const;
    // The recorded root of a move, with the original's path below it.
    std::optional<std::pair<qsizetype, QStringList>>
    recorded_place_of(const QString& source, const QString& destination) const;
    void restore_one(const QString& source, const QString& destination,
                     const std::optional<MovedFile>& moved_file, RevertResult& counts);
    // The rename of the moved file back to its original name, its placeholder
    // (where the drive needs one) recorded in the run file while it stands.
    bool rename_back(const platform::FolderHandle& from, const platform::path& name,
                     const platform::FolderHandle& to, const QString& source, std::error_code& ec);
    // Whether the original's name shows a placeholder an earlier revert of
    // this run recorded and left; removed then.
    bool clear_left_placeholder(const platform::FolderHandle& folder, const platform::path& name,
                                const QString& source);
    // Removes the empty file `there` when the name still shows it.
    bool remove_placeholder(const platform::FolderHandle& folder, const platform::path& name,
                            const platform::Status& there, const QString& shown);
    // Removes what the revert emptied in the duplicates folder of one root.
    std::int64_t clean_duplicates_folder(HeldRoot& held);
    // The roots whose duplicates folder the run wrote into, one per folder.
    std::vector<qsizetype> written_roots();

    // Files put back so far, over every restore_files of the job.
    std::int64_t restored_ = 0;
    // The records in the run file, as counted when it was checked.
    std::optional<qsizetype> listed_moves_;
    std::vector<HeldRoot> held_roots_;
    // A root that is not the run's folder any more had folders to come back:
    // the run is not marked reverted.
    bool folders_left_out_ = false;
    // Per root: a recorded destination lies in its duplicates folder; empty
    // until the moves were gone through.
    std::vector<char> wrote_into_;
    // Records this revert's placeholders in the run file, each while it stands.
    std::unique_ptr<PlaceholderRecorder> placeholders_;
    // The placeholders earlier reverts of the run recorded, by the comparison
    // key of their place; read once one may have been left.
    std::optional<QMultiHash<QString, std::int64_t>> left_placeholders_;
};

} // namespace mervak

Q_DECLARE_METATYPE(mervak::RevertResult)
