/*
 * Puts a run's end into words for ToolPanelBase::finish, which shows the full sentence in the tab
 * and then stops the progress strip with the bare label.
 */
#include "gui/panels/run_outcome.h"

#include "gui/panels/panel_helpers.h"

namespace mervak {

QString run_outcome_text(RunOutcome outcome) {
    switch (outcome) {
    case RunOutcome::COMPLETED:
        return QStringLiteral("Completed");
    case RunOutcome::CANCELLED:
        return QStringLiteral("Cancelled");
    case RunOutcome::FAILED:
        return QStringLiteral("Failed");
    }
    // Reached only by a value outside the three enumerators, which then reads as a failure.
    return QStringLiteral("Failed");
}

QString describe_run(const QString& subject, RunOutcome outcome, double elapsed_time,
                     const QString& kept) {
    QString verb;
    switch (outcome) {
    case RunOutcome::COMPLETED:
        verb = QStringLiteral(" finished in ");
        break;
    case RunOutcome::CANCELLED:
        verb = QStringLiteral(" cancelled after ");
        break;
    case RunOutcome::FAILED:
        verb = QStringLiteral(" failed after ");
        break;
    }
    // Each verb carries its own leading and trailing space, because the parts are joined here with
    // nothing between them.
    QString sentence = subject + verb + format_elapsed(elapsed_time);
    if (!kept.isEmpty()) {
        sentence += QStringLiteral(" \u2014 ") + kept;
    }
    return sentence;
}

} // namespace mervak
