#pragma once

// One run of the Analyze Storage Usage tab, without its widgets: the folder it
// measures, as typed, and whether hidden entries count; its one worker made
// through a replaceable factory; and the words its end and its skip line are
// told in.

#include "data_types/storage_records.h"
#include "gui/runs/tool_run.h"
#include "gui/workers/analyze_storage_worker.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace mervak {

class StorageRun : public ToolRun {
public:
    using Factory = std::function<std::unique_ptr<AnalyzeStorageWorker>(
        const QString& root_path, std::optional<std::int64_t> max_depth, bool include_hidden)>;

    static const QString COUNTING; // "Counting directories…", the strip's first text

    StorageRun();
    ~StorageRun() override;
    // Tests and the bench put their own worker in; the program uses the real one.
    void set_factory(Factory factory) { factory_ = std::move(factory); }

    // The run's worker, once per begun run: `path` as typed (a relative one is
    // taken against the working folder), no depth limit. None outside a run,
    // after the run's worker was made, or when the factory made none.
    std::unique_ptr<AnalyzeStorageWorker> start(const QString& path, bool include_hidden);
    // What the last run that made its worker measured.
    const QString& path() const { return path_; }
    bool include_hidden() const { return include_hidden_; }

    // The skip line of a run whose folder records are `records`: the folders
    // that could not be opened, and the files the measured folder could not
    // read (its own record counts its whole tree); empty when both are 0.
    static QString skip_summary(const std::vector<NodeInfo>& records);

    QString subject() const override { return QStringLiteral("Scan"); }
    QString cancelled_kept() const override { return QStringLiteral("no results kept"); }
    ErrorWording error_wording() const override;

protected:
    void began() override { started_ = false; }

private:
    Factory factory_;
    QString path_;
    bool include_hidden_ = false;
    bool started_ = false;
};

} // namespace mervak
