#pragma once

// How a run ended, and the one sentence that says so.

#include <QString>

namespace mervak {

enum class RunOutcome { COMPLETED, CANCELLED, FAILED };

// "Completed", "Cancelled", "Failed": the strip shows and logs it.
QString run_outcome_text(RunOutcome outcome);

// "Scan finished in 1.23s", "Copy cancelled after 2.50s — nothing was copied".
// With `kept` empty nothing follows the elapsed text; never a full stop of its own.
QString describe_run(const QString& subject, RunOutcome outcome, double elapsed_time,
                     const QString& kept = {});

} // namespace mervak
