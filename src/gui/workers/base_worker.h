#pragma once

// The frame of every background job: a thread with six signals, a cooperative
// cancel flag and one overridden execute().

#include "data_types/file.h"
#include "gui/workers/run_progress.h"

#include <QLoggingCategory>
#include <QString>
#include <QThread>
#include <QVariant>

#include <atomic>
#include <functional>

namespace mervak {

class BaseWorker : public QThread {
    Q_OBJECT
public:
    BaseWorker();
    ~BaseWorker() override;

    // Sets the flag the job polls; never interrupts the thread.
    void cancel();
    bool is_cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    // The job failed where memory ran out, and its error may not have gone out
    // (there was no memory even to queue it): whoever hears the thread's end
    // says it then, unless the error came first. Read once the thread has ended.
    bool ended_out_of_memory() const { return out_of_memory_.load(std::memory_order_acquire); }

Q_SIGNALS:
    void progress(int percent);
    void status(const QString& text);
    void live_status(const QString& text);
    // The job's result record; named apart from QThread::finished on purpose.
    void job_finished(const QVariant& result);
    // The job stopped on the cancel flag; `report` tells what it had done by then
    // (the same record as its result, with the counts so far), or nothing.
    void cancelled(const QVariant& report = QVariant());
    void error(const QString& text);

protected:
    void run() final;
    // The job itself; every worker has its own.
    virtual void execute() = 0;
    // What cancelled carries: asked on the worker's own thread once the job has
    // returned, so it reads the job's state without a lock.
    virtual QVariant cancel_report() const { return {}; }

    // Runs a job's body: a failure of the operating-system, runtime or
    // invalid-value kind is logged under `sentence` with its trace and reported
    // through error with its own text (even an empty one); the job then returns
    // normally, so a set cancel flag still adds cancelled. Other failures pass on.
    void run_guarded(const QLoggingCategory& category, const QString& sentence,
                     const std::function<void()>& body);

    // The test handed to walkers and groupings; long reads look at the flag itself.
    CancelTest cancel_test() const { return CancelTest::of_flag(&cancelled_); }

    RunProgress stages_;

private:
    // The last word of a run that failed where memory ran out.
    void say_out_of_memory() noexcept;

    std::atomic<bool> cancelled_{false};
    std::atomic<bool> out_of_memory_{false};
};

// Test seam: called on a job's own thread right before its job starts, and
// right before the thread ends, once the job has let go of what it held;
// nullptr for none.
using JobEdgeCall = void (*)();
void set_job_edges_for_testing(JobEdgeCall before_job, JobEdgeCall after_job);

// The class name without its namespace ("CompareWorker").
QString worker_class_name(const QObject* worker);

} // namespace mervak
