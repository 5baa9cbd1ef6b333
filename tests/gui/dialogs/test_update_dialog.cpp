// The update dialog's state machine, driven through its services record with
// scripted workers, a recording launcher, folder clearer, link opener and
// announcer: what each state shows, the minimum display times, the busy-tab
// poll, the download marks, every way of dismissing it, the re-check of a kept
// installer, the closing, and the failures it must never leave hanging.

#include "gui/dialogs/update_copy.h"
#include "gui/dialogs/update_dialog.h"
#include "gui/widgets/download_progress.h"
#include "gui/widgets/hint_line.h"
#include "gui/widgets/notice_row.h"
#include "gui/widgets/release_notes_view.h"
#include "gui/widgets/shimmer_bar.h"
#include "utils/animation.h"

#include "support/fixtures.h"
#include "support/gui/render_shot.h"
#include "support/gui/update_dialog_probe.h"
#include "support/gui/update_fakes.h"
#include "support/refused_memory.h"
#include "support/scripted_worker.h"
#include "support/settings_sandbox.h"
#include "support/update_fixtures.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTextBoundaryFinder>
#include <QToolButton>

#include <QScopeGuard>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

using namespace mervak;
using test::CountingWindow;
using test::ScriptedWorker;
using test::state_of;

namespace {

using test::FakeCheck;
using test::FakeDownload;
using test::FakeVerify;

constexpr qint64 SIZE = 89478485; // 85.3 MB
const QString CURRENT = QStringLiteral("1.0.0");

// The default is an offer with a single note; passing an empty list gives the offer without a
// notes part. The scripted workers decide how a download or check ends, so nothing is fetched from
// the address.
UpdateManifest manifest(QList<ReleaseNote> notes = {{QStringLiteral("Faster scans."),
                                                     QStringLiteral("Big folders list sooner.")}}) {
    return UpdateManifest{QStringLiteral("1.2.0"), QStringLiteral("https://127.0.0.1/i.exe"),
                          QString(64, u'a'), SIZE, std::move(notes)};
}

// Drive and folder are filled in for whichever kind is asked for, and the view picks what its
// sentence needs. The default of 12900000 bytes reads as 12.3 MB and, as 12900000 * 100 / 89478485
// is 14.4, as 14%.
DownloadFailure failure(FailureKind kind, qint64 done = 12900000) {
    return DownloadFailure{kind, done, SIZE, QStringLiteral("C:"),
                           QStringLiteral("C:\\Users\\Ana\\AppData\\Local\\Mervak\\Updates")};
}

using Fakes = test::UpdateFakes;

// Memory refused on a job's own thread from its start until it has let go.
std::unique_ptr<test::RefusedMemory> job_refusal;
// Handed over as the edge at a job's start, so it runs on the job's own thread. make_unique gets
// its memory before the constructor starts the refusal, so the refusal does not hit its own
// allocation. The single global holder means that one job at a time can be treated this way.
void refuse_memory_on_this_thread() {
    job_refusal = std::make_unique<test::RefusedMemory>(test::RefusedMemory::Where::HereAlone);
}
// The edge at the job's end: destroying the object ends the refusal. It has to be paired with the
// edge above, or the thread would go on without memory.
void lift_the_refusal() {
    job_refusal.reset();
}

// What the dialog shows, one line a part; hidden parts are left out.
QStringList look(UpdateDialog& d) {
    QStringList out;
    // The state is dereferenced unchecked, so look may only be called on a dialog that already has
    // one. The lines below follow in a set order, and the expected lists of the view table rely on
    // it.
    out << QStringLiteral("state: ") + QString::fromLatin1(update_state_name(*d.state()));
    // isHidden asks whether the part itself was hidden. isVisible would also be false for a part
    // of a dialog that is not shown yet, and would make the result depend on the window.
    if (!d.checking_label()->isHidden()) {
        out << QStringLiteral("checking: ") + d.checking_label()->text();
    }
    if (!d.notice()->isHidden()) {
        out << QStringLiteral("notice: ") + d.notice()->badge()->glyph() + u' ' +
                   d.notice()->badge()->color_key() + QStringLiteral(" | ") +
                   d.notice()->heading()->text();
        out << QStringLiteral("body: ") + d.notice()->body()->text();
    }
    if (!d.notes()->isHidden()) {
        out << QStringLiteral("notes: ") + d.notes()->label()->text();
    }
    if (!d.progress()->isHidden()) {
        // The number is filled in first and the two texts together in one call, so a percent sign
        // inside a text, as in "14%", cannot be taken for a place marker by a later replacement.
        out << QStringLiteral("progress: %1 | %2 | %3")
                   .arg(d.progress()->bar()->value())
                   .arg(d.progress()->status()->text(), d.progress()->meta()->text());
    }
    if (!d.support_line_widget()->isHidden()) {
        out << QStringLiteral("support line");
    }
    if (!d.line()->isHidden()) {
        out << QStringLiteral("line: ") + d.line()->objectName() + QStringLiteral(" | ") +
                   d.line()->text();
    }
    if (!d.support_link()->isHidden()) {
        out << QStringLiteral("link: ") + d.support_link()->text();
    }
    if (!d.download_link()->isHidden()) {
        out << QStringLiteral("link: ") + d.download_link()->text();
    }
    // The ghost button comes before the primary one, and the expected lists name them in that
    // order. A disabled button is still listed, with a mark, since it is on view.
    for (QPushButton* b : {d.ghost_button(), d.primary_button()}) {
        if (!b->isHidden()) {
            out << b->objectName() + QStringLiteral(": ") + b->text() +
                       (b->isEnabled() ? QString() : QStringLiteral(" (disabled)"));
        }
    }
    // The dialog's own focusWidget names the child that has the focus or will get it when the
    // window becomes active, so the answer does not depend on the test window really being in
    // front.
    QWidget* focus = d.focusWidget();
    out << QStringLiteral("focus: ") + (focus == d.primary_button() ? QStringLiteral("primary")
                                        : focus == d.ghost_button() ? QStringLiteral("ghost")
                                        : focus == nullptr          ? QStringLiteral("none")
                                                                    : focus->objectName());
    if (d.close_button()->isHidden()) {
        out << QStringLiteral("no close button");
    }
    // The tone is written only when it differs from the neutral one; in the view table that is the
    // case for UNVERIFIED alone.
    const QString tone = d.frame()->property(TONE_PROPERTY).toString();
    if (tone != QLatin1String(TONE_NEUTRAL)) {
        out << QStringLiteral("tone: ") + tone;
    }
    return out;
}

// The fewest bytes that read as `percent` of the installer.
qint64 at_percent(int percent) {
    // Rounds up, because the shown percentage rounds down. Half of 89478485 is 44739242.5: the
    // result 44739243 reads as 50%, whereas 44739242 would read as 49% and miss the mark.
    return (SIZE * percent + 99) / 100;
}

// A step of a scripted download.
FakeDownload::Step report(qint64 done, qint64 total = SIZE) {
    // The numbers are captured by value, since the step runs later, when the worker gets to it,
    // and this call has long returned by then.
    return [done, total](FakeDownload& w) { Q_EMIT w.download_progress(done, total); };
}

// The scenarios that reach each state, on a shown dialog. Each returns the
// dialog in the named state with its workers parked at their gates.
struct Scenario {
    // The fakes are declared before the dialog, so they are destroyed after it. The services given
    // to the dialog reach back into them, and they must still be there while it goes away.
    Fakes fakes;
    std::unique_ptr<UpdateDialog> dialog;

    void open(std::optional<UpdateManifest> m, UpdateDialogServices s) {
        // Without a manifest the constructor itself starts a check, so a check script has to be
        // set before this line; with one it goes straight to the offer.
        dialog = std::make_unique<UpdateDialog>(nullptr, std::move(m), std::move(s));
        dialog->show();
    }
    void open_offer(UpdateManifest m = manifest()) { open(m, fakes.services()); }
    void open_check() { open(std::nullopt, fakes.services()); }
    void wait_for(UpdateState s) {
        // Runs the event loop until the state arrives, which lets signals from worker threads
        // through. State names are compared instead of enum values so that a failure prints words.
        // On a timeout the macro leaves this helper only, and the caller carries on with the
        // failure already recorded.
        QTRY_COMPARE(state_of(*dialog), QString::fromLatin1(update_state_name(s)));
    }

    void download(std::vector<FakeDownload::Step> steps) {
        // The script is set before the click because the click creates the worker that follows it.
        // The steps are captured by value, as the script outlives this call.
        fakes.download_script = [steps](FakeDownload& w) {
            for (const auto& step : steps) {
                w.then(step);
            }
            // After its last step the worker waits at a gate instead of ending, so the state
            // reached stays put and the end of the job adds nothing to it.
            w.gate();
        };
        dialog->primary_button()->click();
    }
    // Downloads, verifies, and the shell refuses to start it.
    void reach_installer_failed(const QString& installer) {
        // The services look the launcher up when they call it, so a test can swap in one that
        // succeeds after the dialog is already open.
        fakes.launcher = [](const QString&) { return false; };
        open_offer();
        // The order is that of a whole download: full size reported, checking announced, then the
        // path of the finished installer. Only that last signal leads to the launcher, whose
        // refusal gives INSTALLER_FAILED.
        download({report(SIZE), [](FakeDownload& w) { Q_EMIT w.verifying(); },
                  [installer](FakeDownload& w) { Q_EMIT w.downloaded(installer); }});
        wait_for(UpdateState::INSTALLER_FAILED);
    }
};

// Turns a scenario name from the tables into the calls that bring a dialog there. The kept
// installer matters only to INSTALLER_FAILED and VERIFYING again, where it has to be a real file:
// with the file gone, Try again would start a new download instead of a check.
void reach(Scenario& s, const QString& name, const QString& kept_installer) {
    if (name == QLatin1String("CHECKING")) {
        s.open_check();
    } else if (name == QLatin1String("UP_TO_DATE")) {
        // The script is in place before open_check, since the check begins inside the constructor.
        // It has no gate, so the result comes as soon as events are handled, and the wait below
        // also covers the checking view's minimum time.
        s.fakes.check_script = [](FakeCheck& w) {
            w.then([](FakeCheck& c) { Q_EMIT c.up_to_date(); });
        };
        s.open_check();
        s.wait_for(UpdateState::UP_TO_DATE);
    } else if (name == QLatin1String("CHECK_FAILED")) {
        s.fakes.check_script = [](FakeCheck& w) {
            w.then([](FakeCheck& c) { Q_EMIT c.check_failed(); });
        };
        s.open_check();
        s.wait_for(UpdateState::CHECK_FAILED);
    } else if (name == QLatin1String("AVAILABLE")) {
        s.fakes.check_script = [](FakeCheck& w) {
            w.then([](FakeCheck& c) { Q_EMIT c.update_available(manifest()); });
        };
        s.open_check();
        s.wait_for(UpdateState::AVAILABLE);
    } else if (name == QLatin1String("AVAILABLE while busy")) {
        // Set before opening, so that the offer finds the busy tab on its first look and starts
        // out disabled.
        s.fakes.busy = {QStringLiteral("Move Duplicates")};
        s.open_offer();
    } else if (name == QLatin1String("AVAILABLE with many notes")) {
        // Nine notes that are likely to wrap give the well more text than a short offer does, for
        // the picture in which the notes scroll.
        QList<ReleaseNote> notes;
        for (int i = 1; i <= 9; ++i) {
            notes.append({QStringLiteral("Change %1.").arg(i),
                          QStringLiteral("A note long enough to wrap onto a second line of the "
                                         "well, as real release notes often do.")});
        }
        s.open_offer(manifest(notes));
    } else if (name == QLatin1String("AVAILABLE without notes")) {
        s.open_offer(manifest({}));
    } else if (name == QLatin1String("DOWNLOADING")) {
        s.open_offer();
        s.download({report(12900000)});
        // The click alone already gives DOWNLOADING, before a report has come over from the
        // worker. Waiting for 14%, the reading of 12900000 bytes, makes sure that the view shows
        // that report.
        QTRY_COMPARE(s.dialog->progress()->meta()->text(), QStringLiteral("14%"));
    } else if (name == QLatin1String("VERIFYING")) {
        s.open_offer();
        // The last report is 1000 bytes short and reads as 99%. The view table still expects 100
        // and the full size, so it is the change to VERIFYING that fills the bar.
        s.download({report(SIZE - 1000), [](FakeDownload& w) { Q_EMIT w.verifying(); }});
        s.wait_for(UpdateState::VERIFYING);
    } else if (name == QLatin1String("DOWNLOAD_FAILED") || name == QLatin1String("NO_SPACE") ||
               name == QLatin1String("CANNOT_SAVE") || name == QLatin1String("UNVERIFIED")) {
        // The outer condition lets four names in and three are tested here, so the last branch can
        // only be UNVERIFIED. A further name has to be added in both places.
        const FailureKind kind = name == QLatin1String("DOWNLOAD_FAILED") ? FailureKind::NETWORK
                                 : name == QLatin1String("NO_SPACE")      ? FailureKind::NO_SPACE
                                 : name == QLatin1String("CANNOT_SAVE")   ? FailureKind::CANNOT_SAVE
                                                                          : FailureKind::UNVERIFIED;
        s.open_offer();
        s.download({report(12900000),
                    [kind](FakeDownload& w) { Q_EMIT w.download_failed(failure(kind)); }});
        s.wait_for(failure_state(kind));
    } else if (name == QLatin1String("NO_SPACE without a drive")) {
        DownloadFailure f = failure(FailureKind::NO_SPACE);
        // With the drive emptied the state is still NO_SPACE; only the sentence changes, naming
        // the folder instead of a drive.
        f.drive.clear();
        f.folder = QStringLiteral("/home/ana/.local/state/Mervak/Updates");
        s.open_offer();
        s.download({[f](FakeDownload& w) { Q_EMIT w.download_failed(f); }});
        s.wait_for(UpdateState::NO_SPACE);
    } else if (name == QLatin1String("INSTALLER_FAILED")) {
        s.reach_installer_failed(kept_installer);
    } else if (name == QLatin1String("CLOSING")) {
        s.open_offer();
        // The launcher of the fakes is left as it is and accepts the path, so the same three steps
        // that lead to INSTALLER_FAILED end in CLOSING here. The file named does not have to
        // exist.
        s.download({report(SIZE), [](FakeDownload& w) { Q_EMIT w.verifying(); },
                    [](FakeDownload& w) { Q_EMIT w.downloaded(QStringLiteral("/u/i.exe")); }});
        s.wait_for(UpdateState::CLOSING);
    } else if (name == QLatin1String("VERIFYING again")) {
        // Goes through the failed start first, because only a kept installer is checked again. No
        // verify script is set, so the new worker gives no outcome and the view stays.
        s.reach_installer_failed(kept_installer);
        s.dialog->primary_button()->click();
        s.wait_for(UpdateState::VERIFYING);
    } else {
        // A misspelt name is reported as a failure here. The macro returns from reach alone, so
        // the test that called it continues without a dialog in the wanted state.
        QFAIL("unknown scenario");
    }
}

// Whether `text` offers a line break anywhere inside it.
bool has_break_inside(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Line, text);
    // The end of the text counts as a boundary and -1 means that there is none, so both are shut
    // out and the first boundary left decides. "ab cd" has one at 3 and gives true; "abcd" has
    // only 4, its own length, and gives false.
    for (qsizetype at = finder.toNextBoundary(); at > 0 && at < text.size();
         at = finder.toNextBoundary()) {
        return true;
    }
    return false;
}

// Turns a shown folder back into its plain form, so that it can be compared with the path it came
// from. It works on its own copy, and the label's text is left alone.
QString without_joiners(QString text) {
    text.remove(QChar(UpdateDialog::WORD_JOINER));
    text.replace(QChar(0x00A0), u' ');
    return text;
}

} // namespace

// Most tests bring a Scenario to a named state and then press a button, open a worker's gate or
// change a fake. A slot whose name ends in _data fills the table for the slot of the same name,
// which then runs once a row. The fields are shared by the whole run, so a test that deletes or
// replaces an installer makes a tree of its own.
class TestUpdateDialog : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;
    test::TempTree files_;
    QString kept_installer_;

private Q_SLOTS:
    void initTestCase() {
        test::start_like_the_program();
        // The animation setting is answered with a definite no, so the run does not depend on the
        // desktop it happens on.
        set_animation_setting_query([]() -> std::optional<bool> { return false; });
        // Two bytes are enough: the dialog needs the file to be there when it tries again, and the
        // outcome of the check is scripted.
        kept_installer_ = files_.write(QStringLiteral("Mervak-1.2.0-Setup.exe"), "MZ");
    }

    // ------------------------------------------------------------ the record

    void the_default_services_record() {
        const UpdateDialogServices s;
        QCOMPARE(s.minimum_checking_ms, 600);
        QCOMPARE(s.minimum_verifying_ms, 600);
        QCOMPARE(s.closing_ms, 1000);
        QCOMPARE(s.busy_poll_ms, 250);
        QCOMPARE(s.current_version, QStringLiteral("1.0.0"));
        // The default answers with a new list on every call. Changing the first answer must not
        // show in the next, or one caller could make a tab look busy to another.
        QStringList first = s.busy_tab_names();
        QVERIFY(first.isEmpty());
        first << QStringLiteral("changed");
        QVERIFY(s.busy_tab_names().isEmpty());
        QVERIFY(s.check_worker_factory && s.download_worker_factory && s.verify_worker_factory &&
                s.launch_installer && s.clear_updates_folder && s.open_url && s.announce);

        // Replacing one field keeps every other default.
        UpdateDialogServices only_busy;
        // A caller replaces single fields of a default record, so the times and the version have
        // to keep their defaults beside the new function.
        only_busy.busy_tab_names = [] { return QStringList{QStringLiteral("Move Duplicates")}; };
        QCOMPARE(only_busy.minimum_checking_ms, 600);
        QCOMPARE(only_busy.closing_ms, 1000);
        QCOMPARE(only_busy.current_version, QStringLiteral("1.0.0"));
    }

    void failure_kinds_and_state_groups() {
        // The four kinds of failure lead to four different states; an error with no kind of its
        // own has to be given one of them by the dialog.
        QCOMPARE(failure_state(FailureKind::NETWORK), UpdateState::DOWNLOAD_FAILED);
        QCOMPARE(failure_state(FailureKind::NO_SPACE), UpdateState::NO_SPACE);
        QCOMPARE(failure_state(FailureKind::CANNOT_SAVE), UpdateState::CANNOT_SAVE);
        QCOMPARE(failure_state(FailureKind::UNVERIFIED), UpdateState::UNVERIFIED);
        // UNVERIFIED is reached from a failed download and still does not count as a stopped one.
        // It offers Close instead of Try again, and dismissing it does not clear the folder,
        // unlike the three states that do count.
        for (UpdateState s : {UpdateState::CHECKING, UpdateState::AVAILABLE, UpdateState::CLOSING,
                              UpdateState::UP_TO_DATE, UpdateState::CHECK_FAILED,
                              UpdateState::UNVERIFIED, UpdateState::INSTALLER_FAILED}) {
            QVERIFY(!is_download_stopped_state(s));
            QVERIFY(!is_cancellable_state(s));
        }
    }

    void megabytes_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0.0 MB";
        QTest::newRow("one byte") << qint64(1) << "0.0 MB";
        QTest::newRow("one MiB") << qint64(1048576) << "1.0 MB";
        // 262144 bytes are exactly 0.25 MB and 786432 exactly 0.75 MB. A tie goes to the even
        // digit, so the first goes down to 0.2 and the second up to 0.8.
        QTest::newRow("quarter, tie to even") << qint64(262144) << "0.2 MB";
        QTest::newRow("three quarters, tie to even") << qint64(786432) << "0.8 MB";
        QTest::newRow("fifty") << qint64(50) * 1048576 << "50.0 MB";
        QTest::newRow("installer") << SIZE << "85.3 MB";
        QTest::newRow("no grouping") << qint64(5000) * 1048576 << "5000.0 MB";
    }
    void megabytes() {
        QFETCH(qint64, bytes);
        QTEST(UpdateDialog::megabytes(bytes), "text");
    }

    // ------------------------------------------------------------ construction

    void without_a_manifest_it_checks_by_itself() {
        Fakes fakes;
        UpdateDialog dialog(nullptr, std::nullopt, fakes.services());
        QCOMPARE(state_of(dialog), QStringLiteral("CHECKING"));
        QCOMPARE(dialog.workers().size(), std::size_t(1));
        // The cast tells that the one worker is a check and not a download; merely opening the
        // dialog must not fetch an installer.
        QVERIFY(qobject_cast<UpdateCheckWorker*>(dialog.workers()[0].get()) != nullptr);
        QVERIFY(dialog.has_running_workers());
        // Nothing is told before the dialog shows; once, when it does.
        QVERIFY(fakes.announced.isEmpty());
        dialog.show();
        QCOMPARE(fakes.announced, QStringList{update_copy::CHECKING_BODY});
        // Hiding and showing again must not repeat the announcement, so the dialog has to remember
        // that this view was already told.
        dialog.hide();
        dialog.show();
        QCOMPARE(fakes.announced.size(), 1);

        // workers() hands out shared handles in a list of its own. The snapshot therefore keeps
        // the worker alive, and its first entry can be compared with the dialog's after the job
        // has ended.
        const std::vector<WorkerHandle> snapshot = dialog.workers();
        fakes.checks[0]->open_gate();
        QTRY_VERIFY(!dialog.has_running_workers());
        // The finished worker stays; the snapshot taken earlier is unchanged.
        QCOMPARE(dialog.workers().size(), std::size_t(1));
        QCOMPARE(snapshot[0].get(), dialog.workers()[0].get());
    }

    void with_a_manifest_it_opens_on_the_offer_and_fetches_nothing() {
        Fakes fakes;
        UpdateDialog dialog(nullptr, manifest(), fakes.services());
        QCOMPARE(state_of(dialog), QStringLiteral("AVAILABLE"));
        // An offer passed in is taken as it is: no check is made to confirm it, so no worker
        // exists until the install button is pressed.
        QVERIFY(dialog.workers().empty());
        QVERIFY(!dialog.has_running_workers());
        QVERIFY(fakes.checks.empty());
        dialog.show();
        QCOMPARE(fakes.announced,
                 QStringList{update_copy::available_heading(QStringLiteral("1.2.0"))});
    }

    // ------------------------------------------------------------ each state's view

    void each_state_shows_its_view_data() {
        // The scenario column holds a name for reach, the other column the exact output of look. A
        // part that should be hidden is tested by its line being absent, so one part too many
        // fails a row just like one too few.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("expected");
        const QString mb = QStringLiteral("85.3 MB");
        QTest::newRow("checking") << "CHECKING"
                                  << QStringList{"state: CHECKING",
                                                 "checking: Checking for updates\u2026",
                                                 "dialogPrimary: Close", "focus: primary"};
        QTest::newRow("up to date") << "UP_TO_DATE"
                                    << QStringList{"state: UP_TO_DATE",
                                                   "notice: \u2713 accent | Mervak is up to date",
                                                   "body: You have 1.0.0, the latest version.",
                                                   "support line",
                                                   "dialogPrimary: Close",
                                                   "focus: primary"};
        QTest::newRow("check failed")
            << "CHECK_FAILED"
            << QStringList{"state: CHECK_FAILED",
                           "notice: ! danger | Couldn\u2019t check for updates",
                           "body: Check your connection and try again. Mervak keeps working as it "
                           "is.",
                           "dialogGhost: Close",
                           "dialogPrimary: Try again",
                           "focus: primary"};
        QTest::newRow("offer")
            << "AVAILABLE"
            << QStringList{"state: AVAILABLE",
                           "notice: \u25C6 accent | Mervak 1.2.0 is available",
                           "body: You have 1.0.0. The update is 85.3 MB.",
                           "notes: WHAT\u2019S NEW IN 1.2.0",
                           "line: dialogBody | Install now closes Mervak and opens the installer.",
                           "dialogGhost: Not now",
                           "dialogPrimary: Install now",
                           "focus: primary"};
        // With a tab at work the primary button is disabled and cannot take the focus, so it goes
        // to the ghost button. The line changes to the emphasised style because it now says what
        // to wait for.
        QTest::newRow("offer while a tab works")
            << "AVAILABLE while busy"
            << QStringList{"state: AVAILABLE",
                           "notice: \u25C6 accent | Mervak 1.2.0 is available",
                           "body: You have 1.0.0. The update is 85.3 MB.",
                           "notes: WHAT\u2019S NEW IN 1.2.0",
                           "line: dialogEmphasis | Wait for Move Duplicates to finish, then "
                           "install.",
                           "dialogGhost: Not now",
                           "dialogPrimary: Install now (disabled)",
                           "focus: ghost"};
        QTest::newRow("offer without notes")
            << "AVAILABLE without notes"
            << QStringList{"state: AVAILABLE",
                           "notice: \u25C6 accent | Mervak 1.2.0 is available",
                           "body: You have 1.0.0. The update is 85.3 MB.",
                           "line: dialogBody | Install now closes Mervak and opens the installer.",
                           "dialogGhost: Not now",
                           "dialogPrimary: Install now",
                           "focus: primary"};
        QTest::newRow("downloading")
            << "DOWNLOADING"
            << QStringList{"state: DOWNLOADING",
                           "notice: \u25C6 accent | Downloading Mervak 1.2.0",
                           "body: If you cancel, nothing changes and Mervak 1.0.0 keeps working.",
                           "progress: 14 | 12.3 MB of 85.3 MB | 14%",
                           "dialogGhost: Cancel",
                           "focus: ghost"};
        // The status keeps the full size while the percentage gives way to the word for checking.
        // The primary button is hidden here as in DOWNLOADING, which leaves Cancel as the one
        // button of the view.
        QTest::newRow("verifying")
            << "VERIFYING"
            << QStringList{"state: VERIFYING",
                           "notice: \u25C6 accent | Checking the download",
                           "body: Making sure it\u2019s the installer Mervak published.",
                           "progress: 100 | 85.3 MB of 85.3 MB | Checking\u2026",
                           "dialogGhost: Cancel",
                           "focus: ghost"};
        QTest::newRow("connection dropped")
            << "DOWNLOAD_FAILED"
            << QStringList{"state: DOWNLOAD_FAILED",
                           "notice: ! danger | The download stopped",
                           "body: The connection dropped at 12.3 MB of 85.3 MB. Nothing was "
                           "installed, and Mervak 1.0.0 still works.",
                           "dialogGhost: Not now",
                           "dialogPrimary: Try again",
                           "focus: primary"};
        QTest::newRow("no space")
            << "NO_SPACE"
            << QStringList{"state: NO_SPACE",
                           "notice: ! danger | The download stopped",
                           "body: There isn\u2019t enough free space on drive C: for the update (" +
                               mb +
                               "). Nothing was installed, and Mervak 1.0.0 still works. Free up "
                               "some space, then try again.",
                           "dialogGhost: Not now",
                           "dialogPrimary: Try again",
                           "focus: primary"};
        // This row offers no second try, only Close and the mail link, and is the one with a
        // danger tone on the frame.
        QTest::newRow("unverified")
            << "UNVERIFIED"
            << QStringList{"state: UNVERIFIED",
                           "notice: ! danger | The update wasn\u2019t installed",
                           "body: " + update_copy::unverified_body(CURRENT),
                           "link: " + update_copy::SUPPORT_LINK(),
                           "dialogPrimary: Close",
                           "focus: primary",
                           "tone: danger"};
        // The badge takes the label colour instead of the danger colour, though the glyph is the
        // same; the link leads to the download page and not to the mailbox.
        QTest::newRow("installer failed")
            << "INSTALLER_FAILED"
            << QStringList{"state: INSTALLER_FAILED",
                           "notice: ! text_label | The installer didn\u2019t open",
                           "body: " + update_copy::installer_failed_body(CURRENT),
                           "link: " + update_copy::DOWNLOAD_LINK(),
                           "dialogGhost: Not now",
                           "dialogPrimary: Try again",
                           "focus: primary"};
        QTest::newRow("re-check of the kept installer")
            << "VERIFYING again"
            << QStringList{"state: VERIFYING",
                           "notice: \u25C6 accent | Checking the download",
                           "body: Making sure it\u2019s the installer Mervak published.",
                           "progress: 100 | 85.3 MB of 85.3 MB | Checking\u2026",
                           "dialogGhost: Cancel",
                           "focus: ghost"};
        // With both buttons and the close button hidden there is nothing left to press, and so
        // nothing that could hold the focus.
        QTest::newRow("closing") << "CLOSING"
                                 << QStringList{"state: CLOSING",
                                                "notice: \u25C6 accent | Opening the installer",
                                                "body: " + update_copy::CLOSING_BODY, "focus: none",
                                                "no close button"};
    }
    void each_state_shows_its_view() {
        QFETCH(QString, scenario);
        Scenario s;
        reach(s, scenario, kept_installer_);
        QTEST(look(*s.dialog), "expected");
        // Each view is announced by its heading (the checking text while checking).
        const QString heading = s.dialog->notice()->isHidden()
                                    ? update_copy::CHECKING_BODY
                                    : s.dialog->notice()->heading()->text();
        QVERIFY(!s.fakes.announced.isEmpty());
        QCOMPARE(s.fakes.announced.last(), heading);
    }

    void the_primary_button_is_the_default_and_the_ghost_never_is() {
        Scenario s;
        reach(s, QStringLiteral("CHECK_FAILED"), kept_installer_);
        QVERIFY(s.dialog->primary_button()->isDefault());
        QVERIFY(!s.dialog->ghost_button()->isDefault());
        // In a dialog a push button is autoDefault unless told otherwise, and one with the focus
        // then takes the default over. It is switched off for the ghost button so that Enter keeps
        // its meaning wherever the focus is.
        QVERIFY(!s.dialog->ghost_button()->autoDefault());
        // Enter with the focus on the ghost button still presses the primary one.
        s.dialog->ghost_button()->setFocus(Qt::TabFocusReason);
        QVERIFY(!s.dialog->ghost_button()->isDefault());
        QTest::keyClick(s.dialog->ghost_button(), Qt::Key_Return);
        // CHECK_FAILED has Try again as its primary button, so a second check shows that Enter
        // reached that one. Had the ghost button been pressed, the dialog would have closed.
        QCOMPARE(state_of(*s.dialog), QStringLiteral("CHECKING"));
        QCOMPARE(s.fakes.checks.size(), std::size_t(2));
    }

    // ------------------------------------------------------------ checking

    void a_result_waits_for_the_checking_view_s_minimum_time_data() {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<QString>("seen_in_handler");
        // The two rows tell apart the two ways a result can take: held until 200 ms are over, or,
        // with no minimum, shown within the very call that delivers it.
        QTest::newRow("held for the rest of 200 ms") << 200 << "CHECKING";
        QTest::newRow("no minimum: shown inside the handler") << 0 << "UP_TO_DATE";
    }
    void a_result_waits_for_the_checking_view_s_minimum_time() {
        QFETCH(int, minimum);
        Fakes fakes;
        fakes.check_script = [](FakeCheck& w) {
            // The gate keeps the result back until the test has added its own connection below;
            // without it the signal could come before anyone was listening.
            w.gate().then([](FakeCheck& c) { Q_EMIT c.up_to_date(); });
        };
        QElapsedTimer clock;
        // Started before the dialog is built, so the measured time is at least as long as the view
        // was up and cannot come out too short because the clock began late.
        clock.start();
        UpdateDialog dialog(nullptr, std::nullopt, fakes.services(minimum));
        dialog.show();
        // Connected after the dialog's own slot, so it runs right after it.
        QString seen;
        // Slots run in the order they were connected. With the dialog as context this one runs on
        // the dialog's thread, right after its own slot, and sees the state as that slot left it.
        connect(fakes.checks[0].get(), &UpdateCheckWorker::up_to_date, &dialog,
                [&] { seen = state_of(dialog); });
        fakes.checks[0]->open_gate();
        QTRY_VERIFY(!seen.isEmpty());
        QTEST(seen, "seen_in_handler");
        // Read when the handler has run but before the time is up: with 200 ms the result must
        // still be held, with 0 nothing is.
        QCOMPARE(dialog.is_holding_result(), minimum > 0);
        QTRY_COMPARE(state_of(dialog), QStringLiteral("UP_TO_DATE"));
        QVERIFY(clock.elapsed() >= minimum);
        QVERIFY(!dialog.is_holding_result());
    }

    void closing_while_a_result_is_held_drops_it() {
        Fakes fakes;
        fakes.check_script = [](FakeCheck& w) {
            w.gate().then([](FakeCheck& c) { Q_EMIT c.update_available(manifest()); });
        };
        // A minute is far longer than the test runs, so the held result cannot come due by itself
        // and only the dismissal can remove it.
        UpdateDialog dialog(nullptr, std::nullopt, fakes.services(60000));
        dialog.show();
        bool delivered = false;
        connect(fakes.checks[0].get(), &UpdateCheckWorker::update_available, &dialog,
                [&] { delivered = true; });
        fakes.checks[0]->open_gate();
        QTRY_VERIFY(delivered);
        QVERIFY(dialog.is_holding_result());
        QTest::keyClick(&dialog, Qt::Key_Escape);
        QVERIFY(dialog.isHidden());
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        QVERIFY(!dialog.is_holding_result());
        // The offer was delivered but never shown: the state is still the one in which the dialog
        // was closed, and no later timer may change it.
        QCOMPARE(state_of(dialog), QStringLiteral("CHECKING"));
        // Escape while checking tells the check worker to stop.
        QVERIFY(fakes.checks[0]->is_cancelled());
    }

    void an_offer_that_no_check_could_have_built_is_a_failed_check() {
        Fakes fakes;
        fakes.check_script = [](FakeCheck& w) {
            UpdateManifest bad = manifest();
            // The worker emits this as a regular offer, so it is the dialog that has to look at
            // the version. With 1.2.0-beta it shows a failed check instead of an offer it could
            // not handle.
            bad.version = QStringLiteral("1.2.0-beta");
            w.then([bad](FakeCheck& c) { Q_EMIT c.update_available(bad); });
        };
        UpdateDialog dialog(nullptr, std::nullopt, fakes.services(50));
        dialog.show();
        QTRY_COMPARE(state_of(dialog), QStringLiteral("CHECK_FAILED"));
    }

    void try_again_checks_once_more_with_a_new_worker() {
        Scenario s;
        reach(s, QStringLiteral("CHECK_FAILED"), kept_installer_);
        // The new script applies to the next worker only; the first one has already run its own.
        // Its gate holds the answer back so that the CHECKING view can be looked at in between.
        s.fakes.check_script = [](FakeCheck& w) {
            w.gate().then([](FakeCheck& c) { Q_EMIT c.update_available(manifest()); });
        };
        s.fakes.announced.clear();
        s.dialog->primary_button()->click();
        QCOMPARE(state_of(*s.dialog), QStringLiteral("CHECKING"));
        QCOMPARE(s.fakes.announced, QStringList{update_copy::CHECKING_BODY});
        // The finished worker stays in the list and the new one is put after it, so index 1 is the
        // second check on both sides.
        QCOMPARE(s.dialog->workers().size(), std::size_t(2));
        QCOMPARE(s.dialog->workers()[1].get(), s.fakes.checks[1].get());
        s.fakes.checks[1]->open_gate();
        s.wait_for(UpdateState::AVAILABLE);
        QCOMPARE(s.dialog->notice()->heading()->text(),
                 QStringLiteral("Mervak 1.2.0 is available"));
    }

    // ------------------------------------------------------------ the busy-tab poll

    void the_offer_waits_for_busy_tabs_and_says_when_they_finish() {
        Scenario s;
        s.fakes.busy = {QStringLiteral("Move Duplicates")};
        s.open_offer();
        QVERIFY(s.dialog->is_polling_busy_tabs());
        QVERIFY(!s.dialog->primary_button()->isEnabled());
        QCOMPARE(s.dialog->focusWidget(), s.dialog->ghost_button());
        s.fakes.announced.clear();

        // Unchanged polls neither rewrite nor announce the line.
        const int asks = s.fakes.busy_asks;
        QTRY_VERIFY(s.fakes.busy_asks >= asks + 3);
        QVERIFY(s.fakes.announced.isEmpty());

        // The dialog compares the names and not just whether something is busy, so a second tab
        // changes the line from a name to a count and is announced once.
        s.fakes.busy = {QStringLiteral("Analyze Duplicates"), QStringLiteral("Move Duplicates")};
        const QString many = update_copy::waiting_for_many(2);
        QTRY_COMPARE(s.dialog->line()->text(), many);
        QCOMPARE(s.fakes.announced, QStringList{many});
        QCOMPARE(s.dialog->line()->objectName(), QStringLiteral("dialogEmphasis"));

        s.fakes.busy = {QStringLiteral("Move Duplicates")};
        QTRY_COMPARE(s.dialog->line()->text(),
                     update_copy::waiting_for_one(QStringLiteral("Move Duplicates")));

        // Both end between two polls: the finished line names the last one seen.
        s.fakes.busy = {QStringLiteral("Analyze Duplicates"), QStringLiteral("Copy Unique Files")};
        QTRY_COMPARE(s.dialog->line()->text(), many);
        s.fakes.busy.clear();
        const QString done = update_copy::task_finished(QStringLiteral("Copy Unique Files"));
        QTRY_COMPARE(s.dialog->line()->text(), done);
        QCOMPARE(s.fakes.announced.last(), done);
        QCOMPARE(s.dialog->line()->objectName(), QStringLiteral("dialogEmphasis"));
        QVERIFY(s.dialog->primary_button()->isEnabled());
        QVERIFY(!s.dialog->is_polling_busy_tabs());
        // The focus stays where the user had it.
        QCOMPARE(s.dialog->focusWidget(), s.dialog->ghost_button());
    }

    void install_now_while_a_tab_became_busy_starts_nothing() {
        Scenario s;
        s.open_offer();
        QVERIFY(!s.dialog->is_polling_busy_tabs());
        // The tab becomes busy after the offer has opened, when no poll is running. Only a fresh
        // look at the moment of the click can notice it.
        s.fakes.busy = {QStringLiteral("Analyze Storage Usage")};
        s.fakes.announced.clear();
        s.dialog->primary_button()->click();
        const QString waiting =
            update_copy::waiting_for_one(QStringLiteral("Analyze Storage Usage"));
        QCOMPARE(state_of(*s.dialog), QStringLiteral("AVAILABLE"));
        QCOMPARE(s.dialog->line()->text(), waiting);
        QCOMPARE(s.fakes.announced, QStringList{waiting});
        // The refused click leaves the offer as it would have been had the tab been busy from the
        // start: disabled, with a waiting line and the poll running.
        QVERIFY(!s.dialog->primary_button()->isEnabled());
        QVERIFY(s.dialog->is_polling_busy_tabs());
        QVERIFY(s.fakes.downloads.empty());

        s.fakes.busy.clear();
        QTRY_VERIFY(s.dialog->primary_button()->isEnabled());
        QCOMPARE(s.dialog->line()->text(),
                 update_copy::task_finished(QStringLiteral("Analyze Storage Usage")));
        // Once the tab has finished the same button works, and the count of one download shows
        // that the earlier click had not been stored and carried out later.
        s.dialog->primary_button()->click();
        QCOMPARE(state_of(*s.dialog), QStringLiteral("DOWNLOADING"));
        QCOMPARE(s.fakes.downloads.size(), std::size_t(1));
    }

    // ------------------------------------------------------------ download

    void progress_reports_and_their_announced_marks_data() {
        QTest::addColumn<QList<qint64>>("reports");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("meta");
        QTest::addColumn<QStringList>("announced");
        // The percentage is rounded down: 22369622 * 4 is 89478488, just past the size, which
        // makes 25%. One byte less gives 89478484, still 24% with no mark announced, though both
        // read as 21.3 MB.
        QTest::newRow("the first quarter") << QList<qint64>{22369622} << "21.3 MB of 85.3 MB"
                                           << "25%" << QStringList{"Downloaded 25%"};
        QTest::newRow("a byte short of it") << QList<qint64>{22369621} << "21.3 MB of 85.3 MB"
                                            << "24%" << QStringList{};
        // Here the two roundings part: the size already reads as 85.3 MB while the percentage
        // stays at 99%. The highest mark passed is 75%, and 100% is left for the complete file.
        QTest::newRow("the last byte missing") << QList<qint64>{SIZE - 1} << "85.3 MB of 85.3 MB"
                                               << "99%" << QStringList{"Downloaded 75%"};
        // The reports read as 20, 80, 89 and 100%. The first passes no mark, the second passes
        // three and names only 75%, the third adds none and the last reaches 100%.
        QTest::newRow("a jump announces only the highest mark")
            << QList<qint64>{SIZE / 5, SIZE * 4 / 5, SIZE * 9 / 10, SIZE} << "85.3 MB of 85.3 MB"
            << "100%" << QStringList{"Downloaded 75%", "Downloaded 100%"};
        // 54% passes the marks at 25 and 50 in one go and only the higher is told; 60% lies before
        // the next, so it stays silent.
        QTest::newRow("a fast start skips the first mark")
            << QList<qint64>{SIZE * 55 / 100, SIZE * 60 / 100} << "51.2 MB of 85.3 MB"
            << "60%" << QStringList{"Downloaded 50%"};
    }
    void progress_reports_and_their_announced_marks() {
        QFETCH(QList<qint64>, reports);
        Scenario s;
        s.open_offer();
        std::vector<FakeDownload::Step> steps;
        for (qint64 done : reports) {
            steps.push_back(report(done));
        }
        s.download(steps);
        // The reports come from another thread and are handled only when the event loop runs
        // again. Until then the view has to show the start values, with the size taken from the
        // offer.
        QCOMPARE(s.dialog->progress()->bar()->value(), 0);
        QCOMPARE(s.dialog->progress()->status()->text(), QStringLiteral("0.0 MB of 85.3 MB"));
        QCOMPARE(s.dialog->progress()->meta()->text(), QStringLiteral("0%"));
        // The download's heading was announced by the click; clearing leaves only the marks to
        // compare.
        s.fakes.announced.clear();
        QFETCH(QString, meta);
        // The last report decides when the wait ends, and signals of one worker arrive in order,
        // so the earlier ones have been handled by then.
        QTRY_COMPARE(s.dialog->progress()->meta()->text(), meta);
        QTEST(s.dialog->progress()->status()->text(), "status");
        QTEST(s.fakes.announced, "announced");
    }

    void try_again_downloads_afresh_and_announces_the_marks_again() {
        Scenario s;
        s.open_offer();
        // Exactly half the file, so that the first try announces the 50% mark and the second can
        // be seen to announce it anew.
        s.download({report(at_percent(50)), [](FakeDownload& w) {
                        Q_EMIT w.download_failed(failure(FailureKind::NETWORK));
                    }});
        s.wait_for(UpdateState::DOWNLOAD_FAILED);
        QVERIFY(s.fakes.announced.contains(QStringLiteral("Downloaded 50%")));
        s.fakes.announced.clear();
        s.fakes.download_script = [](FakeDownload& w) { w.then(report(at_percent(50))).gate(); };
        s.dialog->primary_button()->click();
        QCOMPARE(state_of(*s.dialog), QStringLiteral("DOWNLOADING"));
        // The heading comes first, then the mark. If the dialog kept the highest mark of the
        // failed try, the second 50% would be missing here.
        QTRY_COMPARE(s.fakes.announced,
                     (QStringList{update_copy::downloading_heading(QStringLiteral("1.2.0")),
                                  QStringLiteral("Downloaded 50%")}));
        QCOMPARE(s.fakes.downloads.size(), std::size_t(2));
    }

    void a_failure_while_downloading_shows_at_once() {
        Scenario s;
        // The second argument is the minimum time of the verifying view. Set to a minute it would
        // make the wait below time out, if a failure during DOWNLOADING were held back by it as
        // well.
        s.open(manifest(), s.fakes.services(0, 60000));
        s.download(
            {[](FakeDownload& w) { Q_EMIT w.download_failed(failure(FailureKind::NETWORK)); }});
        s.wait_for(UpdateState::DOWNLOAD_FAILED);
        QCOMPARE(s.dialog->focusWidget(), s.dialog->primary_button());
    }

    void an_outcome_while_verifying_waits_for_the_verifying_view_s_minimum_time_data() {
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("launches");
        QTest::newRow("the digest differs") << false << "UNVERIFIED" << 0;
        QTest::newRow("verified: the installer starts") << true << "CLOSING" << 1;
    }
    void an_outcome_while_verifying_waits_for_the_verifying_view_s_minimum_time() {
        QFETCH(bool, verified);
        Scenario s;
        QElapsedTimer clock;
        s.open(manifest(), s.fakes.services(0, 200));
        s.fakes.download_script = [&clock, verified](FakeDownload& w) {
            w.then([&clock, verified](FakeDownload& d) {
                // The clock starts before the signal that opens the view, so the measured time
                // includes the whole 200 ms. The test reads it only once the signals have come
                // over from the worker.
                clock.start();
                Q_EMIT d.verifying();
                if (verified) {
                    Q_EMIT d.downloaded(QStringLiteral("/u/i.exe"));
                } else {
                    Q_EMIT d.download_failed(failure(FailureKind::UNVERIFIED));
                }
            });
        };
        s.dialog->primary_button()->click();
        s.wait_for(UpdateState::VERIFYING);
        // The outcome directly follows the start of checking, so it is already there and held. A
        // verified installer must not be launched yet either: the launch belongs to the outcome
        // and waits with it.
        QVERIFY(s.dialog->is_holding_result());
        QVERIFY(s.fakes.launched.isEmpty());
        QFETCH(QString, end);
        QTRY_COMPARE(state_of(*s.dialog), end);
        QVERIFY(clock.elapsed() >= 200);
        QTEST(int(s.fakes.launched.size()), "launches");
    }

    // The bodies that name the updates folder: one that could not be saved, and
    // one short of space where the folder has no drive to name (Linux).
    void the_folder_bodies_keep_the_folder_whole_on_one_line_data() {
        // The kind travels as a number and is turned back into the enum in the test. The folders
        // contain a space on purpose, as that is where a label would normally break the line.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("elided");
        const QString windows_folder = QStringLiteral("C:\\Users\\Ana Lu\\Updates");
        const QString long_windows_folder = QStringLiteral(
            "C:\\Users\\Ana Lu\\AppData\\Local\\Some very long folder name that goes "
            "on\\and on\\and on\\Mervak\\Updates");
        const QString linux_folder = QStringLiteral("/home/ana lu/.local/state/Mervak/Updates");
        const QString long_linux_folder =
            QStringLiteral("/home/ana lu/some very long folder name that goes on/and on/and "
                           "on/.local/state/Mervak/Updates");
        const int cannot_save = int(FailureKind::CANNOT_SAVE);
        const int no_space = int(FailureKind::NO_SPACE);
        QTest::newRow("cannot save, fits") << cannot_save << windows_folder << false;
        QTest::newRow("cannot save, too long") << cannot_save << long_windows_folder << true;
        QTest::newRow("no space on no drive, fits") << no_space << linux_folder << false;
        QTest::newRow("no space on no drive, too long") << no_space << long_linux_folder << true;
    }
    void the_folder_bodies_keep_the_folder_whole_on_one_line() {
        QFETCH(int, kind);
        QFETCH(QString, folder);
        QFETCH(bool, elided);
        Scenario s;
        s.open_offer();
        DownloadFailure f = failure(FailureKind(kind));
        f.folder = folder;
        // The drive is taken from the folder itself, so a path that begins with C: brings one
        // along and a Linux path leaves it empty, which selects the sentence that names the
        // folder.
        f.drive = drive_part(folder);
        s.download({[f](FakeDownload& w) { Q_EMIT w.download_failed(f); }});
        s.wait_for(failure_state(f.kind));
        QLabel* body = s.dialog->notice()->body();
        const bool no_space = f.kind == FailureKind::NO_SPACE;
        const QString prefix = no_space
                                   ? QStringLiteral("There isn\u2019t enough free space in ")
                                   : QStringLiteral("Mervak couldn\u2019t save the update to ");
        const QString suffix =
            no_space ? QStringLiteral(" for the update (85.3 MB). Nothing was installed, and "
                                      "Mervak 1.0.0 still works. Free up some space, then try "
                                      "again.")
                     : QStringLiteral(". Nothing was installed, and Mervak 1.0.0 still works.");
        QVERIFY2(body->text().startsWith(prefix), qPrintable(body->text()));
        QVERIFY2(body->text().endsWith(suffix), qPrintable(body->text()));
        // What is left between the known beginning and the known end is the folder as the label
        // shows it.
        const QString shown =
            body->text().mid(prefix.size(), body->text().size() - prefix.size() - suffix.size());
        // The joiners forbid a break at the separators, and the spaces of the folder are shown as
        // no-break ones. Both are needed, since a plain space would be enough to split the path.
        QVERIFY(!has_break_inside(shown));
        QVERIFY(shown.contains(QChar(UpdateDialog::WORD_JOINER)));
        QVERIFY(!shown.contains(u' '));
        // Eight characters cover the start, such as C:\Users, and fourteen the end, Mervak\Updates
        // in the long paths. Both must survive the shortening, so the ellipsis can only be
        // somewhere between them.
        const QString start = folder.left(8);
        const QString end = folder.right(14);
        if (elided) {
            QVERIFY(shown.contains(QChar(0x2026)));
            const QString readable = without_joiners(shown);
            QVERIFY(readable.startsWith(start));
            QVERIFY(readable.endsWith(end));
            // It fits the body's width beside the text that follows it.
            QFontMetrics metrics(body->font());
            // The full stop counts towards the width, because no break is allowed between the
            // folder and the mark after it; a folder that filled the line alone would push it over
            // the edge.
            QVERIFY(metrics.horizontalAdvance(readable + u'.') <= body->contentsRect().width());
        } else {
            QCOMPARE(without_joiners(shown), folder);
        }
        // The visible text may be shortened and contains invisible characters, so the tooltip and
        // the accessible name carry the real path, which can be read in full or heard.
        QCOMPARE(body->toolTip(), folder);
        QCOMPARE(body->accessibleName(), prefix + folder + suffix);

        // The next view's body clears both.
        s.fakes.download_script = [](FakeDownload& w) { w.gate(); };
        s.dialog->primary_button()->click();
        QVERIFY(body->toolTip().isEmpty());
        QVERIFY(body->accessibleName().isEmpty());
    }

    // A folder on a drive is named by its drive, as before.
    void no_space_on_a_drive_names_the_drive() {
        Scenario s;
        reach(s, QStringLiteral("NO_SPACE"), kept_installer_);
        QCOMPARE(
            s.dialog->notice()->body()->text(),
            update_copy::no_space_body(QStringLiteral("C:"), QStringLiteral("85.3 MB"), CURRENT));
        // Nothing is shortened in this sentence, so there is no full path to offer in a tooltip.
        QVERIFY(s.dialog->notice()->body()->toolTip().isEmpty());
    }

    // ------------------------------------------------------------ dismissal

    void dismissal_cleans_up_by_state_data() {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("cancelled"); // which workers were told to stop
        QTest::addColumn<int>("clears");
        // In the column of counts, 1 stands for states that may leave a partial download behind,
        // and 0 for those that do not need the folder emptied.
        QTest::newRow("checking, Escape") << "CHECKING"
                                          << "escape"
                                          << "check" << 0;
        QTest::newRow("checking, Close") << "CHECKING"
                                         << "primary"
                                         << "check" << 0;
        QTest::newRow("offer, Not now") << "AVAILABLE"
                                        << "ghost"
                                        << "" << 0;
        QTest::newRow("up to date, close button") << "UP_TO_DATE"
                                                  << "close"
                                                  << "" << 0;
        QTest::newRow("check failed, Close") << "CHECK_FAILED"
                                             << "ghost"
                                             << "" << 0;
        QTest::newRow("downloading, Cancel") << "DOWNLOADING"
                                             << "ghost"
                                             << "download" << 1;
        QTest::newRow("downloading, Escape") << "DOWNLOADING"
                                             << "escape"
                                             << "download" << 1;
        QTest::newRow("verifying, close button") << "VERIFYING"
                                                 << "close"
                                                 << "download" << 1;
        // The download worker of this scenario still waits at its gate after handing over the
        // installer, so it is told to stop together with the verify worker.
        QTest::newRow("re-check, Cancel") << "VERIFYING again"
                                          << "ghost"
                                          << "download verify" << 1;
        QTest::newRow("dropped, Not now") << "DOWNLOAD_FAILED"
                                          << "ghost"
                                          << "" << 1;
        QTest::newRow("no space, Escape") << "NO_SPACE"
                                          << "escape"
                                          << "" << 1;
        QTest::newRow("cannot save, close button") << "CANNOT_SAVE"
                                                   << "close"
                                                   << "" << 1;
        QTest::newRow("unverified, Close") << "UNVERIFIED"
                                           << "primary"
                                           << "" << 0;
        // The folder is not cleared, so the installer that did not start remains on disk after the
        // dialog has gone.
        QTest::newRow("installer failed, Not now") << "INSTALLER_FAILED"
                                                   << "ghost"
                                                   << "" << 0;
        QTest::newRow("installer failed, Escape") << "INSTALLER_FAILED"
                                                  << "escape"
                                                  << "" << 0;
    }
    void dismissal_cleans_up_by_state() {
        QFETCH(QString, scenario);
        QFETCH(QString, how);
        Scenario s;
        reach(s, scenario, kept_installer_);
        // Reaching a state may already have cleared the folder, so only the difference made by the
        // dismissal is compared.
        const int clears_before = s.fakes.clears;
        UpdateDialog& d = *s.dialog;
        if (how == QLatin1String("escape")) {
            QTest::keyClick(&d, Qt::Key_Escape);
        } else if (how == QLatin1String("close")) {
            d.close_button()->click();
        } else if (how == QLatin1String("ghost")) {
            d.ghost_button()->click();
        } else {
            d.primary_button()->click();
        }
        QVERIFY(d.isHidden());
        // The result is Rejected whichever way was taken; Accepted is left to an installer that
        // was started.
        QCOMPARE(d.result(), int(QDialog::Rejected));
        QStringList cancelled;
        // A generic lambda, since the three lists hold workers of different types. The names are
        // then joined in the order check, download, verify, which the table has to follow.
        auto any_cancelled = [](const auto& list) {
            return std::any_of(list.begin(), list.end(),
                               [](const auto& w) { return w->is_cancelled(); });
        };
        if (any_cancelled(s.fakes.checks)) {
            cancelled << QStringLiteral("check");
        }
        if (any_cancelled(s.fakes.downloads)) {
            cancelled << QStringLiteral("download");
        }
        if (any_cancelled(s.fakes.verifies)) {
            cancelled << QStringLiteral("verify");
        }
        QTEST(cancelled.join(u' '), "cancelled");
        QTEST(s.fakes.clears - clears_before, "clears");
    }

    void the_closing_view_cannot_be_dismissed() {
        Scenario s;
        reach(s, QStringLiteral("CLOSING"), kept_installer_);
        // Escape, the window's close and a direct reject are separate ways into a dialog, and each
        // has to be refused while the installer is opening.
        QTest::keyClick(s.dialog.get(), Qt::Key_Escape);
        s.dialog->close();
        s.dialog->reject();
        QVERIFY(s.dialog->isVisible());
        QCOMPARE(state_of(*s.dialog), QStringLiteral("CLOSING"));
        QVERIFY(s.dialog->ghost_button()->isHidden());
        QVERIFY(s.dialog->primary_button()->isHidden());
    }

    void signals_after_the_dialog_closed_change_nothing() {
        Scenario s;
        s.open_offer();
        s.fakes.download_script = [](FakeDownload& w) {
            // The first report sets a known view, and the gate then holds back the rest until the
            // dialog has been closed, so the later signals arrive late for certain.
            w.then(report(at_percent(10)))
                .gate()
                .then(report(at_percent(50)))
                .then([](FakeDownload& d) {
                    Q_EMIT d.download_failed(failure(FailureKind::NETWORK));
                });
        };
        s.dialog->primary_button()->click();
        QTRY_COMPARE(s.dialog->progress()->meta()->text(), QStringLiteral("10%"));
        FakeDownload& worker = *s.fakes.downloads[0];
        s.dialog->ghost_button()->click();
        QVERIFY(s.dialog->isHidden());
        s.fakes.announced.clear();
        bool delivered = false;
        // The dialog is expected to do nothing, which gives no sign to wait for. This connection
        // shows when the failure has come through, and the checks below are made only after that.
        connect(&worker, &UpdateDownloadWorker::download_failed, s.dialog.get(),
                [&] { delivered = true; });
        worker.open_gate();
        QTRY_VERIFY(delivered);
        QCOMPARE(state_of(*s.dialog), QStringLiteral("DOWNLOADING"));
        QCOMPARE(s.dialog->progress()->meta()->text(), QStringLiteral("10%"));
        QVERIFY(s.fakes.announced.isEmpty());
        // A closed dialog must not leave an animation running on a bar that nobody sees.
        QVERIFY(!s.dialog->progress()->bar()->is_sweeping());
    }

    // ------------------------------------------------------------ install

    void a_started_installer_closes_the_dialog_then_the_main_window() {
        // The window is declared first and the dialog last, so the dialog is destroyed first and
        // takes itself off its parent. In the other order the window would try to delete a dialog
        // that lives on the stack.
        CountingWindow window;
        QElapsedTimer clock;
        Fakes fakes;
        // The third argument is the time the closing view stays up, 150 ms; the other two are 0 so
        // that nothing else adds to the wait.
        UpdateDialog dialog(&window, manifest(), fakes.services(0, 0, 150));
        window.show();
        dialog.show();
        fakes.download_script = [](FakeDownload& w) {
            w.then(report(SIZE))
                .then([](FakeDownload& d) { Q_EMIT d.verifying(); })
                .then([](FakeDownload& d) {
                    Q_EMIT d.downloaded(QStringLiteral("/u/Mervak-1.2.0-Setup.exe"));
                });
        };
        clock.start();
        dialog.primary_button()->click();
        QTRY_COMPARE(state_of(dialog), QStringLiteral("CLOSING"));
        QCOMPARE(fakes.launched, QStringList{QStringLiteral("/u/Mervak-1.2.0-Setup.exe")});
        // The launch has happened, but the window must stay open as long as the closing view is
        // shown.
        QCOMPARE(window.closes, 0);
        QTRY_VERIFY(dialog.isHidden());
        QVERIFY(clock.elapsed() >= 150);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        // One close, after the dialog has gone: the window is closed as a consequence of the
        // accepted dialog and not a second time by the timer.
        QCOMPARE(window.closes, 1);
        QVERIFY(!window.isVisible());
    }

    void without_a_parent_the_dialog_closes_only_itself() {
        Scenario s;
        // All three times are 0, so the closing view may be over before a wait could see it. That
        // is why the test waits for the dialog to be hidden and looks at the state afterwards.
        s.open(manifest(), s.fakes.services(0, 0, 0));
        s.download({report(SIZE), [](FakeDownload& w) { Q_EMIT w.verifying(); },
                    [](FakeDownload& w) { Q_EMIT w.downloaded(QStringLiteral("/u/i.exe")); }});
        QTRY_VERIFY(s.dialog->isHidden());
        QCOMPARE(s.dialog->result(), int(QDialog::Accepted));
        QCOMPARE(state_of(*s.dialog), QStringLiteral("CLOSING"));
    }

    void try_again_after_a_failed_start_re_checks_the_kept_installer_data() {
        QTest::addColumn<bool>("intact");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("clears");
        QTest::addColumn<int>("launches");
        // The first, refused launch is counted too: an intact installer makes 2, while a changed
        // one stays at 1 because it is not launched again. Only the changed one has the folder
        // cleared.
        QTest::newRow("still intact") << true << "CLOSING" << 0 << 2;
        QTest::newRow("changed since") << false << "UNVERIFIED" << 1 << 1;
    }
    void try_again_after_a_failed_start_re_checks_the_kept_installer() {
        QFETCH(bool, intact);
        Scenario s;
        reach(s, QStringLiteral("INSTALLER_FAILED"), kept_installer_);
        // From here on a launch would succeed, so whether one happens depends on the check alone.
        s.fakes.launcher = [](const QString&) { return true; };
        s.fakes.verify_script = [intact, path = kept_installer_](FakeVerify& w) {
            w.then([intact, path](FakeVerify& v) {
                if (intact) {
                    Q_EMIT v.verified(path);
                } else {
                    Q_EMIT v.unverified();
                }
            });
        };
        const int clears_before = s.fakes.clears;
        s.dialog->primary_button()->click();
        // The path is there directly after the click, so the check is started by the click itself
        // and for the very file that had been kept.
        QCOMPARE(s.fakes.verify_paths, QStringList{kept_installer_});
        QFETCH(QString, end);
        QTRY_COMPARE(state_of(*s.dialog), end);
        QTEST(s.fakes.clears - clears_before, "clears");
        QTEST(int(s.fakes.launched.size()), "launches");
        // The first download remains the only one: the kept file is checked again and not fetched
        // a second time.
        QVERIFY(s.fakes.downloads.size() == 1);
        if (!intact) {
            // The kept installer is forgotten: Close leaves, nothing is retried.
            QCOMPARE(s.dialog->primary_button()->text(), update_copy::CLOSE);
        }
    }

    void try_again_without_the_kept_installer_downloads_anew() {
        // A tree of its own, since the shared installer is still needed by the tests that follow.
        test::TempTree tree;
        const QString gone = tree.write(QStringLiteral("Mervak-1.2.0-Setup.exe"), "MZ");
        Scenario s;
        reach(s, QStringLiteral("INSTALLER_FAILED"), gone);
        // Removed while the failure view is open. The dialog has to look for the file when the
        // button is pressed and may not rely on having had it before.
        QVERIFY(QFile::remove(gone));
        s.dialog->primary_button()->click();
        QCOMPARE(state_of(*s.dialog), QStringLiteral("DOWNLOADING"));
        QVERIFY(s.fakes.verifies.empty());
        QCOMPARE(s.fakes.downloads.size(), std::size_t(2));
    }

    void a_link_in_place_of_the_kept_installer_is_not_started_again() {
        test::TempTree tree;
        const QString target = tree.write(QStringLiteral("other.exe"), "MZ");
        const QString installer = tree.path(QStringLiteral("Mervak-1.2.0-Setup.exe"));
        Scenario s;
        // The installer begins as a real file, so that the failed start is like any other. It is
        // then replaced by a link to a file with the same content, and being a link is the only
        // thing that differs.
        QVERIFY(QFile::copy(target, installer));
        reach(s, QStringLiteral("INSTALLER_FAILED"), installer);
        QVERIFY(QFile::remove(installer));
        tree.symlink(target, QStringLiteral("Mervak-1.2.0-Setup.exe"));
        s.dialog->primary_button()->click();
        QCOMPARE(state_of(*s.dialog), QStringLiteral("DOWNLOADING"));
        // The link is turned down before any check is made: its target could be exchanged between
        // the check and the launch. A new download replaces it.
        QVERIFY(s.fakes.verifies.empty());
    }

    void the_links_open_their_addresses_and_change_nothing() {
        Scenario s;
        reach(s, QStringLiteral("UNVERIFIED"), kept_installer_);
        s.dialog->support_link()->click();
        // The opener of the fakes records the address instead of starting a mail program, so
        // exactly one opened address can be expected.
        QCOMPARE(s.fakes.opened, QList<QUrl>{QUrl(update_copy::SUPPORT_URL())});
        QCOMPARE(s.dialog->support_link()->accessibleName(), update_copy::SUPPORT_LINK_NAME());
        QCOMPARE(state_of(*s.dialog), QStringLiteral("UNVERIFIED"));

        Scenario t;
        reach(t, QStringLiteral("INSTALLER_FAILED"), kept_installer_);
        t.dialog->download_link()->click();
        QCOMPARE(t.fakes.opened, QList<QUrl>{QUrl(update_copy::DOWNLOAD_URL())});
        QCOMPARE(t.dialog->download_link()->accessibleName(), update_copy::DOWNLOAD_LINK_NAME());
        QCOMPARE(state_of(*t.dialog), QStringLiteral("INSTALLER_FAILED"));
        // Opening the download page leaves the dialog up, so Try again is still there if the page
        // is of no help.
        QVERIFY(t.dialog->isVisible());
    }

    // The links name the vendor's addresses of the settings, as About does.
    void the_links_follow_the_vendor_settings() {
        // Written before the views are reached, since the link texts are read from the settings
        // while a view is being set up.
        settings().setValue(WEB_SITE_KEY, QStringLiteral("tools.test"));
        settings().setValue(SUPPORT_MAILBOX_KEY, QStringLiteral("help@tools.test"));
        Scenario s;
        reach(s, QStringLiteral("UNVERIFIED"), kept_installer_);
        Scenario t;
        reach(t, QStringLiteral("INSTALLER_FAILED"), kept_installer_);
        // Cleared before the comparisons, which would return early on a failure. The clicks below
        // still open the tools.test addresses, so the dialog has to keep the address that goes
        // with the text it shows.
        test::SettingsSandbox::clear();
        QCOMPARE(s.dialog->support_link()->text(),
                 QStringLiteral("Keeps happening? Email help@tools.test"));
        QCOMPARE(s.dialog->support_link()->accessibleName(),
                 QStringLiteral("Email help@tools.test"));
        s.dialog->support_link()->click();
        QCOMPARE(s.fakes.opened, QList<QUrl>{QUrl(QStringLiteral("mailto:help@tools.test"))});
        QCOMPARE(t.dialog->download_link()->text(),
                 QStringLiteral("Or download the update from tools.test/download"));
        QCOMPARE(t.dialog->download_link()->accessibleName(),
                 QStringLiteral("Download Mervak from tools.test/download"));
        t.dialog->download_link()->click();
        QCOMPARE(t.fakes.opened, QList<QUrl>{QUrl(QStringLiteral("https://tools.test/download"))});
    }

    // ------------------------------------------------------------ failures never left hanging

    void a_worker_error_ends_in_a_failure_view_and_clears_the_folder_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("end");
        // An error has no failure kind. During a download it is shown as a file that could not be
        // saved, and during the check of a kept installer as one that could not be verified.
        QTest::newRow("download, while downloading") << "downloading"
                                                     << "CANNOT_SAVE";
        QTest::newRow("download, while verifying") << "verifying"
                                                   << "CANNOT_SAVE";
        QTest::newRow("re-check of the kept installer") << "re-check"
                                                        << "UNVERIFIED";
    }
    void a_worker_error_ends_in_a_failure_view_and_clears_the_folder() {
        QFETCH(QString, where);
        // Declared before the dialog, so the updates folder that the view names lies in the
        // sandbox for the dialog's whole life.
        test::LocalAppDataSandbox local;
        Scenario s;
        if (where == QLatin1String("re-check")) {
            reach(s, QStringLiteral("INSTALLER_FAILED"), kept_installer_);
            s.fakes.verify_script = [](FakeVerify& w) { w.raise("disk vanished"); };
            s.dialog->primary_button()->click();
        } else {
            s.open_offer();
            if (where == QLatin1String("downloading")) {
                s.download({report(SIZE / 4), [](FakeDownload&) -> void {
                                // The exception leaves the worker's step and ends its job on the
                                // worker thread. The dialog hears of it through the event loop,
                                // like any other outcome.
                                throw std::runtime_error("write cache lost");
                            }});
            } else {
                s.download({report(SIZE), [](FakeDownload& w) { Q_EMIT w.verifying(); },
                            [](FakeDownload&) -> void { throw std::runtime_error("read lost"); }});
            }
        }
        // Read after the click and before the event loop runs again, so only the clearing caused
        // by the error is counted and not what the way here or the click did.
        const int clears_before = s.fakes.clears;
        QFETCH(QString, end);
        QTRY_COMPARE(state_of(*s.dialog), end);
        QVERIFY(s.fakes.clears > clears_before);
        QVERIFY(!s.dialog->progress()->isVisibleTo(s.dialog.get()));
        if (end == QLatin1String("CANNOT_SAVE")) {
            // The error names no folder, so the dialog has to supply the real one; the tooltip
            // holds it without joiners or shortening.
            QCOMPARE(s.dialog->notice()->body()->toolTip(), updates_folder());
            QCOMPARE(s.dialog->primary_button()->text(), update_copy::TRY_AGAIN);
            // Not now empties the folder once more.
            const int before_dismissal = s.fakes.clears;
            s.dialog->ghost_button()->click();
            // The folder was already cleared when the error came, and the dismissal clears it
            // again, exactly once, as for the other stopped downloads.
            QCOMPARE(s.fakes.clears, before_dismissal + 1);
        }
    }

    // A job that runs out of memory with none left even to queue its error: the
    // dialog hears it from the thread's end and shows the failure it shows for
    // the error, once.
    void a_job_without_memory_even_for_its_error_ends_in_its_failure_view_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("end");
        QTest::newRow("the check") << "check"
                                   << "CHECK_FAILED";
        QTest::newRow("the download") << "download"
                                      << "CANNOT_SAVE";
        QTest::newRow("the re-check of the kept installer") << "re-check"
                                                            << "UNVERIFIED";
    }
    void a_job_without_memory_even_for_its_error_ends_in_its_failure_view() {
        QFETCH(QString, where);
        QFETCH(QString, end);
        test::LocalAppDataSandbox local;
        Scenario s;
        // The count before the job is the base for the check below that a request for memory was
        // really refused; otherwise the test would pass on an ordinary error.
        const std::size_t refused_before = test::RefusedMemory::refused();
        // A failing comparison returns from the test early. The guard takes the edges off in that
        // case too, so that later jobs do not lose their memory.
        const auto edges_go = qScopeGuard([] { set_job_edges_for_testing(nullptr, nullptr); });
        if (where == QLatin1String("check")) {
            s.fakes.check_script = [](FakeCheck& w) {
                w.then([](FakeCheck&) -> void { throw std::bad_alloc(); });
            };
            // Set before the dialog opens, because the check starts in its constructor.
            set_job_edges_for_testing(refuse_memory_on_this_thread, lift_the_refusal);
            s.open_check();
        } else if (where == QLatin1String("download")) {
            s.open_offer();
            s.fakes.download_script = [](FakeDownload& w) {
                w.then([](FakeDownload&) -> void { throw std::bad_alloc(); });
            };
            set_job_edges_for_testing(refuse_memory_on_this_thread, lift_the_refusal);
            s.dialog->primary_button()->click();
        } else {
            reach(s, QStringLiteral("INSTALLER_FAILED"), kept_installer_);
            s.fakes.verify_script = [](FakeVerify& w) {
                w.then([](FakeVerify&) -> void { throw std::bad_alloc(); });
            };
            // Set only after the first download has handed over its installer, so the refusal
            // meets the verify job and not the one that leads up to it.
            set_job_edges_for_testing(refuse_memory_on_this_thread, lift_the_refusal);
            s.dialog->primary_button()->click();
        }
        QTRY_COMPARE(state_of(*s.dialog), end);
        QVERIFY(test::RefusedMemory::refused() > refused_before);
        set_job_edges_for_testing(nullptr, nullptr);
        // Nothing more comes of it: the failure stands, its buttons answer.
        const QStringList shown = look(*s.dialog);
        QCoreApplication::processEvents();
        QCOMPARE(look(*s.dialog), shown);
        QVERIFY(s.dialog->primary_button()->isEnabled());
    }

    void a_check_that_ends_in_an_error_is_a_failed_check() {
        Fakes fakes;
        // No result signal is sent at all, only an error; without treating it as an outcome the
        // dialog would stay on its checking view for ever.
        fakes.check_script = [](FakeCheck& w) { w.raise("no such thing"); };
        UpdateDialog dialog(nullptr, std::nullopt, fakes.services(20));
        dialog.show();
        QTRY_COMPARE(state_of(dialog), QStringLiteral("CHECK_FAILED"));
    }

    void a_failing_service_never_leaves_a_slot_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QString>("end");
        QTest::addColumn<int>("clears");
        // The table gives the state that each broken service ends in. The folder is cleared for
        // the two that end in CANNOT_SAVE, and left alone after a launcher that throws, which is
        // treated like one that refuses.
        QTest::newRow("the check factory") << "check"
                                           << "CHECK_FAILED" << 0;
        QTest::newRow("the download factory") << "download"
                                              << "CANNOT_SAVE" << 1;
        QTest::newRow("the busy tabs") << "busy"
                                       << "CHECK_FAILED" << 0;
        QTest::newRow("the launcher") << "launch"
                                      << "INSTALLER_FAILED" << 0;
        QTest::newRow("the verify factory") << "verify"
                                            << "CANNOT_SAVE" << 1;
    }
    void a_failing_service_never_leaves_a_slot() {
        QFETCH(QString, which);
        test::LocalAppDataSandbox local;
        // In place before the dialog is built, since the check factory already fails inside the
        // constructor. The message must be found in the log at the end, so an error may be handled
        // but not swallowed.
        test::LogCapture log;
        Fakes fakes;
        UpdateDialogServices services = fakes.services();
        const auto boom = [] { throw std::runtime_error("service failed"); };
        std::unique_ptr<UpdateDialog> dialog;
        if (which == QLatin1String("check")) {
            services.check_worker_factory = [boom]() -> std::shared_ptr<UpdateCheckWorker> {
                boom();
                return {};
            };
            dialog = std::make_unique<UpdateDialog>(nullptr, std::nullopt, services);
        } else if (which == QLatin1String("busy")) {
            bool first = true;
            // The first answer makes the offer wait and starts the poll, and the next one throws.
            // The error therefore comes out of a timer and not out of the constructor or a click.
            services.busy_tab_names = [first, boom]() mutable {
                if (first) {
                    first = false;
                    return QStringList{QStringLiteral("Move Duplicates")};
                }
                boom();
                return QStringList{};
            };
            dialog = std::make_unique<UpdateDialog>(nullptr, manifest(), services);
        } else {
            if (which == QLatin1String("download")) {
                services.download_worker_factory =
                    [boom](const UpdateManifest&) -> std::shared_ptr<UpdateDownloadWorker> {
                    boom();
                    return {};
                };
            } else if (which == QLatin1String("launch")) {
                services.launch_installer = [boom](const QString&) -> bool {
                    boom();
                    return true;
                };
            } else {
                // The launcher has to refuse first: the verify factory is asked only when a kept
                // installer is tried again.
                services.launch_installer = [](const QString&) { return false; };
                services.verify_worker_factory =
                    [boom](const UpdateManifest&,
                           const QString&) -> std::shared_ptr<InstallerVerifyWorker> {
                    boom();
                    return {};
                };
            }
            fakes.download_script = [this](FakeDownload& w) {
                w.then(report(SIZE))
                    .then([](FakeDownload& d) { Q_EMIT d.verifying(); })
                    .then([path = kept_installer_](FakeDownload& d) { Q_EMIT d.downloaded(path); });
            };
            dialog = std::make_unique<UpdateDialog>(nullptr, manifest(), services);
            dialog->show();
            dialog->primary_button()->click();
            if (which == QLatin1String("verify")) {
                // The failure view must be up before the second click, since the same button
                // starts the download in one state and the check in the other.
                QTRY_COMPARE(state_of(*dialog), QStringLiteral("INSTALLER_FAILED"));
                dialog->primary_button()->click();
            }
        }
        // The check and busy dialogs have not been shown yet; for the others this changes nothing.
        dialog->show();
        QFETCH(QString, end);
        QTRY_COMPARE(state_of(*dialog), end);
        QTEST(fakes.clears, "clears");
        QVERIFY(log.contains(QStringLiteral("service failed")));
        if (which == QLatin1String("check")) {
            // Two views before the first show: only the last one is told, once.
            QCOMPARE(fakes.announced, QStringList{update_copy::CHECK_FAILED_HEADING});
        }
        // The failure view works: its buttons are live.
        QVERIFY(dialog->primary_button()->isVisible());
        QVERIFY(dialog->primary_button()->isEnabled());
    }

    // ------------------------------------------------------------ pictures

    void pictures_of_every_view() {
        const QStringList scenarios{"CHECKING",
                                    "UP_TO_DATE",
                                    "CHECK_FAILED",
                                    "AVAILABLE",
                                    "AVAILABLE while busy",
                                    "DOWNLOADING",
                                    "VERIFYING",
                                    "DOWNLOAD_FAILED",
                                    "NO_SPACE",
                                    "NO_SPACE without a drive",
                                    "CANNOT_SAVE",
                                    "UNVERIFIED",
                                    "INSTALLER_FAILED",
                                    "CLOSING",
                                    "AVAILABLE with many notes"};
        test::for_each_zoom([&](double zoom) {
            for (const QString& name : scenarios) {
                Scenario s;
                // A new dialog for each name and zoom, so no picture carries anything over from
                // the one before.
                reach(s, name, kept_installer_);
                // The height is fitted before rendering, as a view with more text needs more room
                // than the one the dialog opened with.
                s.dialog->fit_height_to_content();
                // The scenario name becomes the file name: "NO_SPACE without a drive" gives
                // update_dialog_no_space_without_a_drive.
                QString file = name.toLower();
                file.replace(u' ', u'_');
                const QImage image = test::save_render(
                    s.dialog.get(), QStringLiteral("update_dialog_") + file, zoom);
                QVERIFY(!image.isNull());
                // Every visible text fits inside the dialog (the notes inside
                // their well, which scrolls).
                QWidget* well = s.dialog->notes()->notes_area()->viewport();
                for (QLabel* label : s.dialog->findChildren<QLabel*>()) {
                    if (label->isVisible() && !label->text().isEmpty()) {
                        QWidget* frame = well->isAncestorOf(label) ? well : s.dialog.get();
                        const QRect r(label->mapTo(frame, QPoint(0, 0)), label->size());
                        // In the well only the left and right edges are checked, because notes may
                        // lie below its visible part. right() is the last pixel inside, so a label
                        // 200 wide at 0 ends at 199 and fits a well of 200.
                        QVERIFY2(well->isAncestorOf(label)
                                     ? r.left() >= 0 && r.right() < well->width()
                                     : frame->rect().contains(r),
                                 qPrintable(name + ": " + label->text()));
                        // A wrapped label that is lower than its text needs at this width would
                        // cut off the last line. Labels without wrapping are left out, as their
                        // height does not depend on the width.
                        QVERIFY2(label->height() >= label->heightForWidth(label->width()) ||
                                     !label->wordWrap(),
                                 qPrintable(name + ": clipped " + label->text()));
                    }
                }
            }
        });
    }
};

// Real widgets are shown and rendered, so this test needs the full application, unlike the one for
// the texts.
QTEST_MAIN(TestUpdateDialog)
#include "test_update_dialog.moc"
