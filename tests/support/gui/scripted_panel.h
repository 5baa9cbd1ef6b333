#pragma once

// The smallest tool tab on the common run pattern: a run button, a strip, a
// timing line, and a record of every hook the pattern called. Runs whatever
// worker the test hands it, on the smallest run object.

#include "gui/panels/panel_helpers.h"
#include "gui/panels/tool_panel.h"
#include "gui/runs/tool_run.h"
#include "gui/widgets/inline_progress.h"
#include "gui/workers/base_worker.h"

#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

#include <functional>
#include <memory>

namespace mervak::test {

// A run with a subject of the test's choosing and the storage tab's words.
class ScriptedRun : public ToolRun {
public:
    explicit ScriptedRun(QString subject) : subject_(std::move(subject)) {}
    ~ScriptedRun() override { stop_worker_and_wait(); }
    QString subject() const override { return subject_; }
    QString cancelled_kept() const override { return QStringLiteral("no results kept"); }
    ErrorWording error_wording() const override {
        return {QStringLiteral("Analysis failed"),
                QStringLiteral("An error occurred during analysis.")};
    }

private:
    QString subject_;
};

class ScriptedPanel : public ToolPanelBase {
public:
    explicit ScriptedPanel(QString subject = QStringLiteral("Scan"))
        : run_button(new QPushButton(QStringLiteral("Run"), this)), strip(new InlineProgress(this)),
          timing(new QLabel(QStringLiteral("\u2014"), this)), run_(std::move(subject)) {
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(run_button);
        layout->addWidget(strip);
        layout->addWidget(timing);
        set_progress_strip(strip);
        set_run_button(run_button, [this] {
            if (on_click) {
                on_click();
            }
        });
    }

    // Starts a run of `worker` in the order of the storage and compare tabs;
    // none when another tab refused it. The result ends the run unless
    // `on_result_do` is set.
    template <typename Worker> Worker* run(std::unique_ptr<Worker> worker) {
        if (run_blocked_by_other_tab()) {
            return nullptr;
        }
        begin_run();
        Worker* raw = adopt_worker(std::move(worker));
        watch_result(raw);
        strip->start(QStringLiteral("Begin"));
        start_worker();
        return raw;
    }

    // A further stage of a chained run: the previous worker is waited for and
    // replaced; the strip keeps running.
    template <typename Worker> Worker* next_stage(std::unique_ptr<Worker> worker) {
        Worker* raw = adopt_worker(std::move(worker));
        watch_result(raw);
        start_worker();
        return raw;
    }

    ScriptedRun& run() override { return run_; }
    const ScriptedRun& run() const override { return run_; }

    using ToolPanelBase::ask_user;
    using ToolPanelBase::begin_run;
    using ToolPanelBase::finish;

    // What a click on the run button does; nothing when unset.
    std::function<void()> on_click;
    std::function<void(const QVariant&)> on_result_do;
    QList<QVariant> results;
    QList<RunOutcome> outcomes;
    int clears = 0;
    QStringList error_lines;

    QPushButton* run_button;
    InlineProgress* strip;
    QLabel* timing;

protected:
    void show_end_of_run(const QString& sentence) override { timing->setText(sentence); }
    void clear_cancelled_run() override { ++clears; }
    void after_run(RunOutcome outcome) override { outcomes << outcome; }
    void log_error_line(const QString& message) override {
        error_lines << QStringLiteral("ERROR: ") + message;
    }

private:
    template <typename Worker> void watch_result(Worker* raw) {
        on_result(raw, [this](const QVariant& value) {
            results << value;
            if (on_result_do) {
                on_result_do(value);
            } else {
                finish();
            }
        });
    }

    ScriptedRun run_; // last: its worker stops before the rest goes
};

} // namespace mervak::test
