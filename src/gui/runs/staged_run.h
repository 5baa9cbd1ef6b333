#pragma once

// The order of a run's stages, written once for the runs that chain workers
// with a chooser between them (MoveRun, CopyRun): the stage the run is in, the
// steps its flow allows from one stage to the next, and the chooser's answer.
// A step that does not follow the stage the run is in is refused: it makes no
// worker and changes nothing. Outside a run no step is taken.

#include "gui/runs/tool_run.h"

#include <QStringList>

#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

namespace mervak {

// The chooser's answer, as a run reads it.
struct ChooserAnswer {
    bool accepted = false; // its action button, with its own confirmation
    QStringList files;     // what was chosen, in the chooser's order
    bool skipped = false;  // "Skip" in a move run's first step: the run goes on
};

// `Stage` names the run's stages; it has IDLE (no run yet), BEGUN (the run has
// begun, no stage has started) and ENDED (nothing follows).
template <typename Stage> class StagedRun : public ToolRun {
public:
    using Step = std::pair<Stage, Stage>;
    using ChooserAnswer = mervak::ChooserAnswer;

    Stage stage() const { return stage_; }
    // Whether the run, under way, may step from its stage to `next`.
    bool may_enter(Stage next) const {
        if (!under_way()) {
            return false;
        }
        for (const Step& step : order_) {
            if (step.first == stage_ && step.second == next) {
                return true;
            }
        }
        return false;
    }

protected:
    // The run's stages begin, in the order its flow allows.
    void begin_stages(std::vector<Step> order) {
        order_ = std::move(order);
        stage_ = Stage::BEGUN;
    }
    // Steps to `next` when the order allows it; false, and nothing changes,
    // otherwise.
    bool enter(Stage next) {
        if (!may_enter(next)) {
            return false;
        }
        stage_ = next;
        return true;
    }
    // Adopts `worker` as the stage `next` (which waits for the previous stage's
    // worker) and returns it for the run to show. Outside a run nothing starts;
    // after a stop the run ends as cancelled (`stopped_before_stage`). Both give
    // nullptr. A missing worker or a stage out of order is a fault of the program.
    BaseWorker* adopt_stage(Stage next, std::unique_ptr<BaseWorker> worker) {
        if (!under_way()) {
            return nullptr;
        }
        if (stop_asked()) {
            stopped_before_stage();
            return nullptr;
        }
        if (!worker || !enter(next)) {
            throw std::logic_error("A stage of the run was started out of its order");
        }
        BaseWorker* current = worker.get();
        adopt(std::move(worker));
        return current;
    }
    // A stage was about to start after a stop: the run ends as cancelled.
    virtual void stopped_before_stage() = 0;
    // No stage follows: the run was refused or stopped, or it has ended.
    void end_stages() {
        stage_ = Stage::ENDED;
        order_.clear();
    }
    void ended() override {
        if (stage_ != Stage::IDLE) {
            end_stages();
        }
    }

private:
    std::vector<Step> order_;
    Stage stage_ = Stage::IDLE;
};

} // namespace mervak
