#pragma once

// "Revert Moves": lists the recorded move runs, newest first, one two-line row
// each, and lets the user pick the one to put back. The dialog reads the
// history once, on a reader thread started when it is made (a full history is
// a million records: reading it on the window thread froze the window for
// seconds); until the runs arrive it shows READING in place of the list. Each
// run comes as a summary (its records counted, not kept); the revert reads the
// chosen run's records when it starts. The dialog changes nothing itself: the
// caller reads `chosen` after an accepted exec() and starts the revert on the
// Move Duplicates tab. `chosen` is a copy, so the dialog may be deleted as soon
// as exec() has returned; a reading still under way then ends on its own and
// its result is dropped.

#include "gui/dialogs/base.h"
#include "move_history/move_history.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace mervak {

inline constexpr int REVERT_DIALOG_WIDTH = 640;
inline constexpr int REVERT_LIST_MINIMUM_HEIGHT = 240;

// A run's start in the computer's local time: "05 Mar 2026, 14:07".
QString format_run_start(const RunSummary& record);

// The row of one run: "<start> · <moves> files[ · reverted]", a line break,
// then its folders joined with ", " ("unknown folders" when none are recorded).
QString describe(const RunSummary& record);

class RevertMovesDialog : public MervakDialog {
    Q_OBJECT
public:
    static const QString INTRO;
    static const QString EMPTY;
    // The heading shown in place of the list when the history cannot be listed.
    static const QString UNREADABLE;
    // Shown in place of the list while the history is read.
    static const QString READING;

    explicit RevertMovesDialog(QWidget* parent = nullptr);
    ~RevertMovesDialog() override;

    // "Revert Selected": takes the current row's run and accepts.
    void on_revert_selected();

    // Whether the history is still being read; the list, and with it "Revert
    // Selected", comes once it has been.
    bool reading() const { return reading_; }
    // What the history's reader holds while it reads and its answer is on its
    // way: expired once both are over.
    std::weak_ptr<const void> reader() const { return reader_; }

    // The runs read, newest first; empty while reading.
    QList<RunSummary> runs;
    // The run to put back; set only by "Revert Selected".
    std::optional<RunSummary> chosen;
    // The run list ("revertRuns"); none when there is no run to list.
    QListWidget* list = nullptr;
    // Why the history could not be listed; empty when it was.
    QString load_error;

private:
    struct Reading;
    void start_reading();
    // Called by name from the reader's thread, so that the call carries
    // nothing; takes the runs from the reading the dialog holds.
    Q_INVOKABLE void history_read();
    void on_history_read(Reading& read);
    void build_body();

    std::shared_ptr<Reading> reading_state_; // until its answer has come
    std::weak_ptr<const void> reader_;
    bool reading_ = true;
    bool closed_ = false;
    QLabel* reading_label_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

} // namespace mervak
