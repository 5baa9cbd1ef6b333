#pragma once

// The second stage of "Copy Unique Files": copies each chosen file into the
// output folder, keeping its path below its source folder or flat with numbered
// names. Nothing in the output folder is ever replaced, and nothing is written
// outside it.

#include "data_types/file_paths.h"
#include "gui/workers/base_worker.h"
#include "gui/workers/held_folders.h"
#include "move_history/placeholder_records.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace mervak {

class FolderLocks;

// One file's outcome: `destination` when copied, or when the file already there
// holds the same content; `error` when it failed.
struct CopyDetail {
    QString source;
    std::optional<QString> destination;
    std::optional<QString> error;
    QString status; // "success", "present" (already in the output folder) or "failed"
};

struct CopyRunResult {
    std::int64_t copied = 0;
    std::int64_t failed = 0;
    std::int64_t total = 0;
    QList<CopyDetail> details{};
    // Neither copied nor failed: the same content already stood at the file's place.
    std::int64_t present = 0;
    // The system would let the run open no more files: it stopped there, and
    // the files from that one on were not tried (they have no detail).
    bool stopped_for_open_files = false;
};

class CopyUniqueFilesWorker : public BaseWorker {
    Q_OBJECT
public:
    CopyUniqueFilesWorker(QStringList source_dirs, QString output_dir, FilePaths files_to_copy,
                          bool keep_structure = true);

    // The resolved text of the first source folder that holds the file as listed
    // (a link by its own place, not its target's), or none. `memo` keeps the
    // resolved source folders between calls.
    static std::optional<QString> find_root_dir(const QString& file_path,
                                                const QStringList& source_dirs,
                                                QHash<QString, QString>* memo = nullptr);

    QStringList source_dirs;
    QString output_dir;
    FilePaths files_to_copy;
    bool keep_structure;
    // The run's folder locks. Stale temporaries are swept only while these hold
    // the output folder exclusively: a temporary there may be another run's
    // live copy otherwise.
    const FolderLocks* output_locks = nullptr;

    // Why a file was not copied, where no text of the system fits: a folder on
    // the way to it in its source folder is now a link, and the output folder
    // the run holds was removed while it ran.
    static const QString SOURCE_LINK_ON_THE_WAY;
    static const QString OUTPUT_GONE;
    // Why a file was not copied when what stood under its temporary name at the
    // end was not the file the copy wrote.
    static const QString COPY_REPLACED;
    // The output folder the run holds is no longer at its path.
    static const QString OUTPUT_MOVED;

    // The identity (device, inode) of the output folder once the run holds it.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> held_output_identity() const;

protected:
    void execute() override;
    // The counts so far (copied, failed, present, total), without the details.
    QVariant cancel_report() const override;

private:
    enum class Outcome { Copied, Present, Failed, Stopped };
    struct Placed {
        QString path;
        bool copied = false; // false: the same content was there already
    };

    // The source file as the run reaches it: its folder, held, and its name.
    struct Source {
        HeldFolders::Handle folder;
        QString name;
        HeldFolders* tree = nullptr; // the held source folder it was reached from
        HeldFolders::Reached place;  // how its folder was reached there
    };

    // Always appends exactly one detail.
    Outcome copy_one(const QString& file_path, QList<CopyDetail>& copy_details);
    // The output folder, held from its first use to the end of the run (made
    // first when missing). Throws OsError.
    HeldFolders& output();
    // The folder in Copy To that `parts` name, made where missing, reached from
    // the held output folder without passing a link. Throws when a link, or
    // anything but a folder, stands on the way.
    HeldFolders::Handle folder_in_output(const QStringList& parts);
    // The file reached from its held source folder `root`, `rel` below it.
    Source reach_source(const QString& file_path, const QString& root, const QStringList& rel);
    // find_root_dir for a file already resolved as listed.
    static std::optional<QString> root_of_resolved(const QString& resolved_file,
                                                   const QStringList& source_dirs,
                                                   QHash<QString, QString>* memo);
    // Copies into `folder` (shown as `folder_text`) as `name`, or as the first
    // free numbered form of it; the path given back is in `shown_folder`, the
    // output folder's form. With the structure kept, a taken form that holds the
    // same content is the file's place and nothing is copied.
    Placed place(const Source& source, const platform::FolderHandle& folder,
                 const QString& folder_text, const QString& shown_folder, const QString& name);
    // Whether the entry `form` of `folder` is a regular file (not a link) with
    // the bytes of the source.
    bool holds_same_content(const platform::FolderHandle& folder, const QString& form,
                            const QString& form_text, const Source& source);
    // Removes, once per run and folder, the temporaries that a stopped copy left there.
    void sweep_partial_copies(const platform::FolderHandle& folder, const QString& folder_text);
    // Removes, once per run before its first copy, the placeholders that
    // earlier copies into this output folder recorded and left (killed before
    // the rename over them), and the journals that recorded them.
    void clear_left_placeholders();
    // Records a placeholder about to be made at `place` in this run's journal.
    bool record_placeholder(const QString& place);
    // Whether the volume of `folder` keeps no mark on an unfinished copy, so
    // that its temporaries are recorded instead; asked once per folder.
    bool keeps_no_marks(const platform::FolderHandle& folder, const QString& folder_text);
    // Records the temporary `place` about to be made for `source`.
    bool record_temporary(const Source& source, const QString& place);
    // Removes a temporary an earlier copy recorded and left, reached through the
    // held output folder, only while it shows what the record says; false where
    // it stays to be looked at again.
    bool clear_left_temporary(const RecordedTemporary& left);
    // Whether the output folder was removed while the run held it.
    bool output_removed();
    // Right before a copy is renamed into place: its source folder and the
    // folder it goes into still stand where they were reached. Throws when the
    // source folder or the output folder moved; false when the folder in the
    // output folder moved (it is then let go, to be made again).
    bool folders_in_place(const Source& source);

    // After the job: what it held of the sources, on the worker's thread.
    void let_go_of_sources();

    // Written by the job only; the cancel report reads them on the same thread.
    CopyRunResult counts_;
    QHash<QString, QString> resolved_sources_;
    std::map<QString, HeldFolders> held_sources_; // by the resolved source folder
    HeldFolders output_;
    bool output_gone_ = false;
    bool output_moved_ = false;
    HeldFolders::Reached output_place_;        // the folder the current copy goes into
    QHash<QString, std::int64_t> next_number_; // per target path: the number to try next
    QSet<QString> swept_folders_;
    std::optional<bool> may_sweep_; // the output's lock, looked at once
    QString output_text_;           // the held output folder, resolved
    // This run's placeholders, each recorded while it stands; made with the first.
    std::unique_ptr<PlaceholderRecorder> journal_;
    // Where no mark is kept, the temporary being written, recorded while it
    // stands; a journal of its own, since the placeholder's record comes and
    // goes inside it.
    std::unique_ptr<PlaceholderRecorder> temporaries_;
    QHash<QString, bool> keeps_no_marks_; // by the folder's comparison key
    std::vector<char> ours_;
    std::vector<char> theirs_;
};

} // namespace mervak

Q_DECLARE_METATYPE(mervak::CopyDetail)
Q_DECLARE_METATYPE(mervak::CopyRunResult)
