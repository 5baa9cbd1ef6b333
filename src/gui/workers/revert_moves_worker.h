#pragma once

// Puts one recorded move run back: every moved file returns to its empty
// original place, the removed folders come back, the duplicates folders that
// the revert emptied go, and the run file is marked reverted. Nothing is ever
// overwritten.

#include "gui/workers/base_worker.h"
#include "move_history/move_history.h"

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

namespace mervak {

struct RevertResult {
    std::int64_t restored = 0;
    std::int64_t occupied = 0;
    std::int64_t missing = 0;
    std::int64_t failed = 0;
    std::int64_t folders = 0;
    std::int64_t cleaned = 0;
    friend bool operator==(const RevertResult&, const RevertResult&) = default;
};

class RevertMovesWorker : public BaseWorker {
    Q_OBJECT
public:
    explicit RevertMovesWorker(Run record);

    // Fills restored, occupied, missing and failed.
    RevertResult _restore_files();
    std::int64_t _recreate_folders();
    QStringList _duplicates_folders();
    std::int64_t _remove_emptied_duplicates_folders();

    // Whether (source, destination) is a move this program makes: the destination
    // is "duplicates" under a recorded root followed by a relative path, and the
    // source is that root followed by the same relative path. The run file is
    // plain text anyone can edit; no other record may drive a rename.
    bool _is_recorded_move(const QString& source, const QString& destination) const;

    Run record;
    // Files put back so far; read by the tab after the worker has ended.
    std::atomic<std::int64_t> restored_count{0};

protected:
    void execute() override;
};

} // namespace mervak

Q_DECLARE_METATYPE(mervak::RevertResult)
