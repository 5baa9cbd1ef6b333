// The Revert Moves dialog on real history files: the row text (local time,
// counts, folders, the reverted mark), the empty state, the list with its
// current row, every way of closing it, a history folder that cannot be
// listed, and a history read off the window thread while the dialog shows
// that it is reading. Pictures of the list at both zooms.

#include "gui/dialogs/revert_moves_dialog.h"
#include "move_history/move_history.h"
#include "platform/path_rules.h"

#include "support/fixtures.h"
#include "support/gui/duplicate_sets.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"
#include "support/update_fixtures.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTest>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>

using namespace mervak;
using namespace std::chrono;
using mervak::test::ModalAnswerer;

namespace {

TimePoint at(int y, unsigned m, unsigned d, int h, int min) {
    return time_point_cast<microseconds>(sys_days{year{y} / month{m} / day{d}} + hours{h} +
                                         minutes{min});
}

// A run as the dialog is given it.
RunSummary run_of(TimePoint started, QStringList roots, int moves, bool reverted = false) {
    RunSummary r;
    r.started = Moment{started, 0};
    r.roots = std::move(roots);
    r.move_count = moves;
    if (reverted) {
        r.reverted = Moment{started, 0};
    }
    return r;
}

// Writes one run file of `moves` moves under `root`, started at `started`.
void record(TimePoint started, const QString& root, int moves, bool reverted = false) {
    MoveHistory history({root}, started);
    for (int i = 0; i < moves; ++i) {
        history.record_move(root + QStringLiteral("/f%1.txt").arg(i),
                            root + QStringLiteral("/duplicates/f%1.txt").arg(i));
    }
    history.close();
    if (reverted) {
        QVERIFY(mark_reverted(*history.path()));
    }
}

// The computer's time zone for as long as it is alive.
class TimeZone {
public:
    explicit TimeZone(const char* tz) : old_(qgetenv("TZ")), had_(qEnvironmentVariableIsSet("TZ")) {
        qputenv("TZ", tz);
        tzset();
    }
    ~TimeZone() {
        if (had_) {
            qputenv("TZ", old_);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    QByteArray old_;
    bool had_;
};

QStringList footer_buttons(const QStringList& buttons) {
    return buttons.filter(QRegularExpression(QStringLiteral("^(Close|Revert Selected)$")));
}

// Waits for the reader, as a user waits for the list.
void wait_for_runs(RevertMovesDialog& dialog) {
    QTRY_VERIFY(!dialog.reading());
}

// The real file system, but a listing of the history folder is held until the
// test lets it go: the reading cannot end before then.
class HeldHistory : public test::FakeFileSystem {
public:
    std::size_t list(const platform::path& dir, const platform::ListingOptions& options) override {
        if (from_native_path(dir).endsWith(QStringLiteral("/history"))) {
            entered.release();
            gate.acquire();
        }
        return FakeFileSystem::list(dir, options);
    }
    QSemaphore entered;
    QSemaphore gate;
};

} // namespace

class TestRevertMovesDialog : public QObject {
    Q_OBJECT
    std::unique_ptr<test::PerUserFolders> folders_;

private Q_SLOTS:
    void init() {
        test::theme_at_zoom(1.0);
        folders_ = std::make_unique<test::PerUserFolders>();
    }
    void cleanup() { folders_.reset(); }

    void describe_writes_the_row_data() {
        QTest::addColumn<QByteArray>("tz");
        QTest::addColumn<RunSummary>("run");
        QTest::addColumn<QString>("row");
        // POSIX "UTC-1" is one hour ahead of UTC.
        QTest::newRow("an hour ahead moves the date")
            << QByteArray("UTC-1")
            << run_of(at(2026, 3, 5, 23, 30), {"C:\\Photos", "D:\\Archive"}, 3)
            << "06 Mar 2026, 00:30 \u00B7 3 files\nC:\\Photos, D:\\Archive";
        QTest::newRow("one move, still files")
            << QByteArray("UTC") << run_of(at(2026, 3, 5, 14, 7), {"/home/ada/Photos"}, 1)
            << "05 Mar 2026, 14:07 \u00B7 1 files\n/home/ada/Photos";
        QTest::newRow("grouped count")
            << QByteArray("UTC") << run_of(at(2025, 12, 31, 9, 5), {"/a"}, 1234)
            << "31 Dec 2025, 09:05 \u00B7 1,234 files\n/a";
        QTest::newRow("no roots recorded")
            << QByteArray("UTC") << run_of(at(2026, 1, 2, 3, 4), {}, 2)
            << "02 Jan 2026, 03:04 \u00B7 2 files\nunknown folders";
        QTest::newRow("reverted, two hours ahead")
            << QByteArray("UTC-2") << run_of(at(2026, 7, 1, 22, 59), {"/a", "/b"}, 5, true)
            << "02 Jul 2026, 00:59 \u00B7 5 files \u00B7 reverted\n/a, /b";
    }
    void describe_writes_the_row() {
        QFETCH(QByteArray, tz);
        QFETCH(RunSummary, run);
        QFETCH(QString, row);
        TimeZone zone(tz.constData());
        QCOMPARE(describe(run), row);
        QCOMPARE(format_run_start(run), row.section(QStringLiteral(" \u00B7 "), 0, 0));
    }

    void the_month_stays_english_under_another_locale() {
        TimeZone zone("UTC");
        const QLocale before;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QString text = format_run_start(run_of(at(2026, 3, 5, 14, 7), {}, 1));
        QLocale::setDefault(before);
        QCOMPARE(text, QString("05 Mar 2026, 14:07"));
    }

    void with_no_run_only_close_is_offered() {
        record(at(2026, 3, 1, 10, 0), "/gone", 0); // records nothing, so leaves no file
        RevertMovesDialog dialog;
        wait_for_runs(dialog);
        QVERIFY(dialog.runs.isEmpty());
        QVERIFY(dialog.list == nullptr);
        QVERIFY(dialog.findChild<QListWidget*>() == nullptr);
        ModalAnswerer answers(ModalAnswerer::click("Close"));
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(!dialog.chosen);
        const ModalAnswerer::Seen seen = answers.last();
        QCOMPARE(seen.title, QString("Revert Moves"));
        QVERIFY(seen.texts.contains("Undo a previous run"));
        QVERIFY(seen.texts.contains(RevertMovesDialog::EMPTY));
        QCOMPARE(footer_buttons(seen.buttons), QStringList{"Close"});
    }

    void lists_newest_first_with_the_newest_current() {
        TimeZone zone("UTC");
        record(at(2026, 3, 1, 10, 0), "/old", 2);
        record(at(2026, 3, 5, 14, 7), "/new", 1, true);
        record(at(2026, 3, 3, 8, 30), "/middle", 3);
        RevertMovesDialog dialog;
        wait_for_runs(dialog);
        QVERIFY(dialog.list != nullptr);
        QCOMPARE(dialog.list->objectName(), QString("revertRuns"));
        QCOMPARE(dialog.list->count(), 3);
        QCOMPARE(dialog.list->item(0)->text(),
                 QString("05 Mar 2026, 14:07 \u00B7 1 files \u00B7 reverted\n/new"));
        QCOMPARE(dialog.list->item(1)->text(),
                 QString("03 Mar 2026, 08:30 \u00B7 3 files\n/middle"));
        QCOMPARE(dialog.list->item(2)->text(), QString("01 Mar 2026, 10:00 \u00B7 2 files\n/old"));
        QCOMPARE(dialog.list->currentRow(), 0);
        QCOMPARE(dialog.list->minimumHeight(), REVERT_LIST_MINIMUM_HEIGHT);
        dialog.show();
        QCOMPARE(dialog.width(), REVERT_DIALOG_WIDTH);
        QCOMPARE(footer_buttons(ModalAnswerer::visible_buttons(&dialog)),
                 QStringList({"Close", "Revert Selected"}));
        dialog.reject();
    }

    void revert_selected_takes_the_current_row_data() {
        QTest::addColumn<int>("row");
        QTest::newRow("the newest, as opened") << 0;
        QTest::newRow("another row") << 2;
    }
    void revert_selected_takes_the_current_row() {
        QFETCH(int, row);
        record(at(2026, 3, 1, 10, 0), "/old", 2);
        record(at(2026, 3, 3, 8, 30), "/middle", 3);
        record(at(2026, 3, 5, 14, 7), "/new", 1);
        // Made on the heap and deleted right after exec, as the window does.
        QWidget parent;
        auto* dialog = new RevertMovesDialog(&parent);
        wait_for_runs(*dialog);
        const RunSummary expected = dialog->runs.at(row);
        ModalAnswerer answers(ModalAnswerer::with(
            [row](QWidget* d) { static_cast<RevertMovesDialog*>(d)->list->setCurrentRow(row); },
            ModalAnswerer::click("Revert Selected")));
        QCOMPARE(dialog->exec(), int(QDialog::Accepted));
        QVERIFY(dialog->chosen.has_value());
        const RunSummary chosen = *dialog->chosen;
        delete dialog;
        QCOMPARE(chosen.path, expected.path);
        QCOMPARE(chosen.move_count, expected.move_count);
        QCOMPARE(chosen.roots, expected.roots);
        QVERIFY(chosen.stamp == expected.stamp);
    }

    void every_other_way_out_rejects_data() {
        QTest::addColumn<int>("way"); // 0 Close, 1 Escape, 2 the frame's close button
        QTest::newRow("Close") << 0;
        QTest::newRow("Escape") << 1;
        QTest::newRow("title bar close") << 2;
    }
    void every_other_way_out_rejects() {
        QFETCH(int, way);
        record(at(2026, 3, 5, 14, 7), "/new", 1);
        RevertMovesDialog dialog;
        wait_for_runs(dialog);
        const ModalAnswerer::Answer answer = way == 0 ? ModalAnswerer::click("Close")
                                             : way == 1
                                                 ? ModalAnswerer::key(Qt::Key_Escape)
                                                 : ModalAnswerer::Answer(&test::close_by_title_bar);
        ModalAnswerer answers(answer);
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(!dialog.chosen);
    }

    void double_click_only_makes_a_row_current() {
        record(at(2026, 3, 1, 10, 0), "/old", 2);
        record(at(2026, 3, 5, 14, 7), "/new", 1);
        RevertMovesDialog dialog;
        wait_for_runs(dialog);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QListWidget* list = dialog.list;
        const QPoint spot = list->visualItemRect(list->item(1)).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, spot);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, spot);
        QCOMPARE(list->currentRow(), 1);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.result(), 0);
        QVERIFY(!dialog.chosen);
        dialog.reject();
    }

    void an_unreadable_history_warns_and_offers_nothing() {
        // The history folder would lie below a regular file: it can be neither
        // made nor listed.
        test::TempTree t;
        const QString blocker = t.write("blocker", "not a folder");
        qputenv("APPDATA", (blocker + "/inside").toUtf8());
        test::LogCapture log;
        RevertMovesDialog dialog;
        wait_for_runs(dialog);
        QVERIFY(dialog.runs.isEmpty());
        QVERIFY(dialog.list == nullptr);
        QVERIFY2(dialog.load_error.contains("Not a directory"), qPrintable(dialog.load_error));
        QVERIFY(log.contains("Could not list the move history"));
        ModalAnswerer answers(ModalAnswerer::click("Close"));
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QVERIFY(!dialog.chosen);
        const ModalAnswerer::Seen seen = answers.last();
        QVERIFY(seen.texts.contains(RevertMovesDialog::UNREADABLE));
        QVERIFY(seen.texts.contains(dialog.load_error));
        QCOMPARE(footer_buttons(seen.buttons), QStringList{"Close"});
        QCOMPARE(dialog.frame()->property("tone").toString(), QString("danger"));
    }

    void renders_a_few_runs() {
        TimeZone zone("UTC");
        record(at(2026, 2, 14, 9, 12), "/home/ada/Downloads", 12);
        record(at(2026, 3, 1, 18, 45), "/home/ada/Photos", 1234, true);
        record(at(2026, 3, 5, 14, 7), "/home/ada/Music", 3);
        {
            MoveHistory both({"/home/ada/Documents", "/media/backup/Archive"},
                             at(2026, 3, 6, 8, 0));
            both.record_move("/home/ada/Documents/a.pdf", "/home/ada/Documents/duplicates/a.pdf");
            both.close();
        }
        test::for_each_zoom([](double zoom) {
            RevertMovesDialog dialog;
            wait_for_runs(dialog);
            test::save_render(&dialog, QStringLiteral("revert_moves_dialog"), zoom);
            QVERIFY(dialog.list != nullptr);
            QCOMPARE(dialog.list->count(), 4);
            // Every row shows both of its lines whole at this zoom.
            for (int i = 0; i < dialog.list->count(); ++i) {
                const QRect rect = dialog.list->visualItemRect(dialog.list->item(i));
                QVERIFY(rect.height() >= 2 * dialog.list->fontMetrics().height());
            }
            dialog.reject();
        });
        folders_.reset(); // one sandbox at a time: each unsets its variable when it goes
        folders_ = std::make_unique<test::PerUserFolders>();
        test::for_each_zoom([](double zoom) {
            RevertMovesDialog dialog;
            wait_for_runs(dialog);
            test::save_render(&dialog, QStringLiteral("revert_moves_dialog_empty"), zoom);
            dialog.reject();
        });
    }

    void the_history_is_read_while_the_window_goes_on() {
        TimeZone zone("UTC");
        record(at(2026, 3, 5, 14, 7), "/new", 2);
        HeldHistory held;
        // Lets the listing go should the window thread itself be held in it,
        // so that a dialog that reads in place fails here instead of hanging.
        QSemaphore constructed;
        std::atomic<bool> let_go_by_watchdog{false};
        std::thread watchdog([&] {
            if (held.entered.tryAcquire(1, 30000) && !constructed.tryAcquire(1, 10000)) {
                let_go_by_watchdog = true;
                held.gate.release();
            }
        });
        auto dialog = std::make_unique<RevertMovesDialog>();
        constructed.release();
        const bool held_when_built = !let_go_by_watchdog;
        if (held_when_built) {
            // While the history is read, the dialog says so, offers only "Close"
            // and has no list yet.
            QVERIFY(dialog->reading());
            dialog->show();
            QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
            QVERIFY(
                ModalAnswerer::visible_texts(dialog.get()).contains(RevertMovesDialog::READING));
            QCOMPARE(footer_buttons(ModalAnswerer::visible_buttons(dialog.get())),
                     QStringList{"Close"});
            QVERIFY(dialog->list == nullptr);
            test::save_render(dialog.get(), QStringLiteral("revert_moves_dialog_reading"), 1.0);
            held.gate.release();
        }
        watchdog.join();
        QVERIFY2(held_when_built, "the dialog read the history on the window thread");
        wait_for_runs(*dialog);
        QCOMPARE(dialog->runs.size(), 1);
        QVERIFY(dialog->list != nullptr);
        QCOMPARE(dialog->list->count(), 1);
        QVERIFY(!ModalAnswerer::visible_texts(dialog.get()).contains(RevertMovesDialog::READING));
        QTRY_COMPARE(footer_buttons(ModalAnswerer::visible_buttons(dialog.get())),
                     QStringList({"Close", "Revert Selected"}));
        // The list came into a dialog already shown: it fits its new content.
        QVERIFY(dialog->list->isVisible());
        QVERIFY(dialog->list->height() >= dialog->list->minimumHeight());
        test::save_render(dialog.get(), QStringLiteral("revert_moves_dialog_read"), 1.0);
        dialog->reject();
    }

    void a_dialog_closed_while_reading_drops_the_runs_and_never_waits() {
        record(at(2026, 3, 5, 14, 7), "/new", 2);
        HeldHistory held;
        auto dialog = std::make_unique<RevertMovesDialog>();
        const std::weak_ptr<const void> reader = dialog->reader();
        QVERIFY(!reader.expired());
        QVERIFY(held.entered.tryAcquire(1, 30000)); // the reader is in the listing
        // Closed while the reader is held there: the close never waits for it.
        ModalAnswerer answers(ModalAnswerer::click("Close"));
        QCOMPARE(dialog->exec(), int(QDialog::Rejected));
        QVERIFY(!dialog->chosen);
        held.gate.release();
        // The reading ends after the close; what it read is not shown any more,
        // and the reader lets go of everything by itself.
        QTRY_VERIFY(reader.expired());
        QCoreApplication::processEvents();
        QVERIFY(dialog->runs.isEmpty());
        QVERIFY(dialog->list == nullptr);
        QVERIFY(ModalAnswerer::visible_texts(dialog.get()).contains(RevertMovesDialog::READING));
    }

    void a_dialog_destroyed_while_reading_leaves_its_reader_to_end_alone() {
        record(at(2026, 3, 5, 14, 7), "/new", 2);
        HeldHistory held;
        auto dialog = std::make_unique<RevertMovesDialog>();
        const std::weak_ptr<const void> reader = dialog->reader();
        QVERIFY(held.entered.tryAcquire(1, 30000));
        dialog.reset(); // its reader still runs: nothing waits for it
        QVERIFY(!reader.expired());
        held.gate.release();
        QTRY_VERIFY(reader.expired());
    }
};

int main(int argc, char** argv) {
    mervak::test::SettingsSandbox sandbox;
    QApplication app(argc, argv);
    mervak::test::start_like_the_program();
    TestRevertMovesDialog tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "test_revert_moves_dialog.moc"
