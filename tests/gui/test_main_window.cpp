// The main window on its own: what a first launch shows, the placement, folders
// and tab it restores and saves, the zoom and its readout (the window staying on
// its screen at every zoom), the menus, the close guard with its poll (no new
// run once the user has agreed to close), the revert launch, dialogs released
// after they close, and the start-up update check with its held-back offer.

#include "gui/main_window.h"

#include "gui/dialogs/about_dialog.h"
#include "gui/dialogs/preferences_dialog.h"
#include "gui/dialogs/revert_moves_dialog.h"
#include "gui/panels/analyze_storage_panel.h"
#include "gui/panels/compare_panel.h"
#include "gui/panels/copy_unique_files_panel.h"
#include "gui/panels/move_duplicates_panel.h"
#include "gui/panels/panel_helpers.h"
#include "gui/screen_geometry.h"
#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "gui/theme/scale.h"
#include "gui/widgets/directory_drop.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/inline_progress.h"
#include "gui/widgets/primary_button.h"
#include "gui/widgets/status_step_label.h"
#include "gui/workers/analyze_duplicates_worker.h"
#include "gui/workers/analyze_storage_worker.h"
#include "updates/update_workers.h"

#include "support/fixtures.h"
#include "support/gui/main_window_fakes.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/scripted_worker.h"
#include "support/settings_sandbox.h"
#include "support/update_fixtures.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWindow>

using namespace mervak;
using mervak::test::ModalAnswerer;
using ScriptedStorage = test::ScriptedWorker<AnalyzeStorageWorker>;
using ScriptedDuplicates = test::ScriptedWorker<AnalyzeDuplicatesWorker>;

namespace {

// Available geometry leaves out task bars and docks. Every expected placement is computed from it
// instead of from fixed numbers, so the tests hold on whatever primary screen the run has.
QRect screen_area() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// The update that the scripted checks report. Only its being offered, held back or dropped is
// examined here, so each caller gets a fresh, equal value.
UpdateManifest newer() {
    return UpdateManifest{QStringLiteral("1.2.0"),
                          QStringLiteral("https://127.0.0.1/i.exe"),
                          QString(64, u'a'),
                          1000,
                          {}};
}

// Whether `widget` is one of the window's tab pages or lies on one.
bool on_a_page(QWidget* widget) {
    // A QTabWidget keeps its pages in an inner QStackedWidget, so a page is the widget whose
    // parent is a stack and whose grandparent is a tab widget. Testing both keeps a stack used
    // elsewhere from counting. The climb ends at a widget without a parent, so a top-level widget
    // gives false, and `widget` must not be null.
    for (QWidget* up = widget; up->parentWidget() != nullptr; up = up->parentWidget()) {
        QWidget* stack = up->parentWidget();
        if (qobject_cast<QStackedWidget*>(stack) != nullptr &&
            qobject_cast<QTabWidget*>(stack->parentWidget()) != nullptr) {
            return true;
        }
    }
    return false;
}

// Every shown widget under `top`, one line each: what a zoom sizes; those on a
// tab page start with "page".
QStringList shown_sizes(QWidget* top) {
    QStringList lines;
    // findChildren walks the object tree in child order, so two windows built by the same steps
    // list their widgets in the same order. The line-by-line comparison in the zoom test relies on
    // that.
    const auto widgets = top->findChildren<QWidget*>();
    for (QWidget* widget : widgets) {
        // Dialogs are object children of the main window but windows of their own. The window()
        // check leaves them out here; the caller passes each one as its own `top`.
        if (!widget->isVisible() || widget->window() != top) {
            continue;
        }
        const QMargins margins = widget->contentsMargins();
        const QString where = on_a_page(widget) ? QStringLiteral("page ") : QString();
        // Positions are relative to the widget's parent, so where the window itself lies on the
        // screen does not enter the lines. The prefix "page " is what the zoom test filters on, so
        // the two must change together.
        lines << where + QStringLiteral("%1 %2 at %3,%4 %5x%6 font %7 %8px %9 margins %10 %11")
                             .arg(QString::fromLatin1(widget->metaObject()->className()),
                                  widget->objectName())
                             .arg(widget->x())
                             .arg(widget->y())
                             .arg(widget->width())
                             .arg(widget->height())
                             .arg(widget->font().family())
                             .arg(widget->font().pixelSize())
                             .arg(widget->font().weight())
                             .arg(margins.left())
                             .arg(margins.top());
    }
    return lines;
}

// The real window with its update calls faked, and tabs whose workers the test
// holds at a gate until it lets them go.
struct Window {
    // Members are destroyed in reverse order, so the window goes before the fakes whose services
    // it was given. Keep `fakes` declared above `window`.
    test::MainWindowFakes fakes;
    std::unique_ptr<MainWindow> window;
    test::TempTree tree;
    QPointer<ScriptedStorage> storage_worker; // gone once the tab releases it
    QPointer<ScriptedDuplicates> compare_worker;

    // The window reads its settings while it is built, so a test stores placement, tab, folders or
    // zoom before it creates a Window. Both factories capture `this`, which is sound because the
    // struct can be neither copied nor moved: it holds a unique_ptr and declares its own
    // destructor.
    Window() {
        tree.write("data/a.txt", "alpha");
        window = std::make_unique<MainWindow>(fakes.services());
        window->storage_panel()->set_worker_factory(
            [this](const QString& root, std::optional<std::int64_t> depth, bool hidden) {
                auto w = std::make_unique<ScriptedStorage>(root, depth, hidden);
                // The gate is set before the tab gets the worker, so the run cannot get past it
                // before the test calls open_gate().
                w->gate();
                // The pointer is taken before the move below, which leaves `w` empty. From then on
                // the tab owns the worker, and this QPointer only watches it.
                storage_worker = w.get();
                return std::unique_ptr<AnalyzeStorageWorker>(std::move(w));
            });
        window->compare_panel()->set_duplicates_worker_factory(
            [this](const QStringList& dirs, bool hidden, bool ignore) {
                auto w = std::make_unique<ScriptedDuplicates>(dirs, hidden, ignore,
                                                              AnalyzeDuplicatesOptions{true});
                w->gate();
                compare_worker = w.get();
                return std::unique_ptr<AnalyzeDuplicatesWorker>(std::move(w));
            });
    }
    // A failed QVERIFY leaves the test function early, with a worker perhaps still held. The
    // destructor body runs before the members are destroyed, so the threads have ended by the time
    // the folder tree and the window go.
    ~Window() { release(); }

    MainWindow* operator->() const { return window.get(); }

    // Shows the window and handles events until it is exposed, so things the window queued while
    // being shown may already have run on return. A test that needs no event handled calls
    // `w->show()` on the window itself instead. By default a failed check here leaves only this
    // helper, and the test goes on.
    void show() {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // Starts the storage tab's run; its worker waits at its gate.
    void start_storage() {
        // The click makes the tab call the factory, which fills storage_worker, and the wait then
        // covers the start of the thread. On success the tab is surely busy: its worker is running
        // and stays at the gate until release().
        window->storage_panel()->path_input()->setText(tree.path("data"));
        QTest::mouseClick(window->storage_panel()->analyze_button(), Qt::LeftButton);
        QTRY_VERIFY(storage_worker != nullptr && storage_worker->isRunning());
    }
    // Waits for nothing, unlike start_storage(), because one caller clicks while the window is
    // stopping and expects that no worker is made. Callers that want the run wait for
    // compare_worker themselves.
    void click_compare() {
        window->compare_panel()->mode_find_duplicates()->setChecked(true);
        window->compare_panel()->dir_selector1()->set_directories({tree.path("data")});
        QTest::mouseClick(window->compare_panel()->compare_button(), Qt::LeftButton);
    }
    // Lets every held worker end.
    void release() {
        // Can be called again at no cost: a deleted worker reads as null and an ended one is not
        // running. wait() blocks without handling events, so whatever the worker queued for the
        // window arrives only on a later event turn. Callers therefore check the effects with a
        // QTRY macro.
        if (storage_worker != nullptr && storage_worker->isRunning()) {
            storage_worker->open_gate();
            storage_worker->wait();
        }
        if (compare_worker != nullptr && compare_worker->isRunning()) {
            compare_worker->open_gate();
            compare_worker->wait();
        }
    }
    // Gives the names in the order of busy_tabs(), the order in which the close question is
    // expected to name them too.
    QStringList busy_names() const {
        QStringList names;
        for (const auto& tab : window->busy_tabs()) {
            names << tab.text;
        }
        return names;
    }
};

// Turns a menu into one string per entry so that texts, order, separators and keys are compared at
// once. An action with two shortcuts reads "Zoom &In [Ctrl++ Ctrl+=]", one without any is its bare
// text, and a separator is "-". PortableText keeps the key names the same on each platform.
QStringList menu_entries(QMenu* menu) {
    QStringList out;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            out << QStringLiteral("-");
            continue;
        }
        QStringList keys;
        for (const QKeySequence& key : action->shortcuts()) {
            keys << key.toString(QKeySequence::PortableText);
        }
        out << (keys.isEmpty() ? action->text() : action->text() + " [" + keys.join(" ") + "]");
    }
    return out;
}

// processEvents() alone does not carry out a deleteLater() requested at the same event loop level,
// so the deferred deletes are sent explicitly first. The second call then handles what those
// deletions queued.
void flush_deletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

} // namespace

// QtTest runs each private slot as a test. A slot ending in _data fills the table for the slot
// named like it, which then runs once per row. init() comes before every row, so rows share no
// settings and no zoom.
class TestMainWindow : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;
    test::PerUserFolders folders_;

private Q_SLOTS:
    void initTestCase() {
        test::start_like_the_program();
        // Which screen this run fits the window to (the small-screen run's is 1366 x 768).
        const QRect area = QGuiApplication::primaryScreen()->geometry();
        qInfo("Screen %d x %d", area.width(), area.height());
    }
    // The theme belongs to the application and outlives a window. Resetting it here as well means
    // that a test which fails before its own last theme_at_zoom(1.0) does not pass its zoom on to
    // the next.
    void init() {
        test::SettingsSandbox::clear();
        test::theme_at_zoom(1.0);
    }

    // --- construction and remembered state ---

    void a_first_launch() {
        Window w;
        QCOMPARE(w->windowTitle(), QString("Mervak"));
        QVERIFY(w->windowFlags().testFlag(Qt::FramelessWindowHint));
        // The default place is worked out by the same centred_in() the test includes from the
        // program, and it is checked before the window is shown, so it is set while the window is
        // built.
        QCOMPARE(w->geometry(), centred_in(QSize(1100, 700), screen_area()));
        QStringList texts;
        for (int i = 0; i < w->tabs()->count(); ++i) {
            texts << w->tabs()->tabText(i);
        }
        QCOMPARE(texts, (QStringList{"Analyze Duplicates", "Move Duplicates", "Copy Unique Files",
                                     "Analyze Storage Usage"}));
        QCOMPARE(w->tabs()->currentIndex(), 0);
        QCOMPARE(w->remembered_folders().size(), size_t(6));
        for (const auto& entry : w->remembered_folders()) {
            QVERIFY(entry.second->get_directories().isEmpty());
        }
        // The status is still empty after building; it becomes "Ready" only with the first show
        // below.
        QCOMPARE(w->transient_label()->step(), QString());
        QCOMPARE(w->zoom_label()->text(), QString("Zoom 100%"));
        // Building the window writes nothing.
        QVERIFY(settings().allKeys().filter("session/").isEmpty());
        w.show();
        QCOMPARE(w->transient_label()->step(), QString("Ready"));
        // The check is not made inside the show itself but on a later event turn, hence the wait.
        QTRY_COMPARE(w.fakes.startup_checks.size(), size_t(1));
        QCOMPARE(w.fakes.clears, 1);
        QVERIFY(settings().allKeys().filter("session/").isEmpty());
    }

    // Each tab is handed the window's coordinator as the window builds it.
    void every_tab_has_the_windows_coordinator() {
        Window w;
        // Without this check the comparisons below would also pass if the window and all four tabs
        // held null.
        QVERIFY(w->run_coordinator() != nullptr);
        QCOMPARE(w->compare_panel()->run_coordinator(), w->run_coordinator());
        QCOMPARE(w->move_panel()->run_coordinator(), w->run_coordinator());
        QCOMPARE(w->copy_panel()->run_coordinator(), w->run_coordinator());
        QCOMPARE(w->storage_panel()->run_coordinator(), w->run_coordinator());
    }

    // Each row gives a stored placement and what a new window should make of it. A placement that
    // is refused leads to the default place, 1100 x 700 centred, which an empty expected rectangle
    // stands for.
    void a_saved_placement_data() {
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<bool>("maximized");
        QTest::addColumn<QRect>("expected"); // empty: the default place
        QTest::addColumn<bool>("opens_maximized");
        const QRect a = screen_area();
        // 780 x 450 is just above the 760 x 420 minimum at zoom 1.0, so the minimum does not
        // change the size being compared.
        const QRect on(a.x() + 10, a.y() + 10, 780, 450);
        QTest::newRow("on the screen") << on << false << on << false;
        QTest::newRow("maximised") << on << true << on << true;
        // QRect::right() is the last column inside, so right() + 1 is the first one outside. On an
        // area of columns 0 to 1919 this gives x = 1800, which leaves columns 1800 to 1919,
        // exactly 120, on the screen.
        const QRect edge120(a.right() + 1 - 120, a.y() + 20, 780, 450);
        QTest::newRow("120 px of the strip shown") << edge120 << false << edge120 << false;
        // This row and the one before enclose the limit: 120 visible pixels keep the placement,
        // 100 lose it. The exact limit in between is not fixed by the test.
        QTest::newRow("100 px of the strip shown")
            << QRect(a.right() + 1 - 100, a.y() + 20, 780, 450) << false << QRect() << false;
        QTest::newRow("one pixel above the screen")
            << QRect(a.x() + 10, a.y() - 1, 780, 450) << false << QRect() << false;
        // Stored as maximised, yet expected to open normal: a refused placement loses its
        // maximised state along with its rectangle.
        QTest::newRow("a screen since unplugged")
            << QRect(a.x() + 5000, a.y(), 780, 450) << true << QRect() << false;
        // A window that starts on the screen but is too large is not refused. It keeps its corner
        // and is cut down to the available area.
        QTest::newRow("larger than the screen")
            << QRect(a.x(), a.y(), a.width() + 300, a.height() + 200) << false << a << false;
    }
    void a_saved_placement() {
        QFETCH(QRect, saved);
        QFETCH(bool, maximized);
        QFETCH(QRect, expected);
        QFETCH(bool, opens_maximized);
        // Must come before the Window below, which restores the placement in its constructor. The
        // state and rectangle are therefore checked before the show, and the state once more after
        // it.
        save_window_placement(WindowPlacement(saved, maximized));
        Window w;
        QCOMPARE(w->windowState().testFlag(Qt::WindowMaximized), opens_maximized);
        if (!opens_maximized) {
            QCOMPARE(w->geometry(),
                     expected.isEmpty() ? centred_in(QSize(1100, 700), screen_area()) : expected);
        }
        w.show();
        QCOMPARE(w->isMaximized(), opens_maximized);
        if (opens_maximized) {
            // Leaving the maximised state brings out the normal rectangle restored underneath it.
            // The window system may apply it late, so the comparison waits.
            w->showNormal();
            QTRY_COMPARE(w->geometry(), expected);
        }
    }

    void closing_stores_the_placement_data() {
        QTest::addColumn<bool>("maximized");
        QTest::newRow("normal") << false;
        QTest::newRow("maximised") << true;
    }
    void closing_stores_the_placement() {
        QFETCH(bool, maximized);
        const QRect a = screen_area();
        const QRect rect(a.x() + 7, a.y() + 9, 790, 470);
        Window w;
        w.show();
        // The rectangle has to be in force before the window is maximised, because it is then the
        // normal geometry. The maximised row expects that one to be stored and not the size of the
        // screen.
        w->setGeometry(rect);
        QTRY_COMPARE(w->geometry(), rect);
        if (maximized) {
            w->showMaximized();
            QTRY_VERIFY(w->isMaximized());
        }
        QVERIFY(w->close());
        const std::optional<WindowPlacement> stored = saved_window_placement();
        QVERIFY(stored.has_value());
        QCOMPARE(stored->rect(), rect);
        QCOMPARE(stored->maximized(), maximized);
    }

    // There are four tabs, indexes 0 to 3. The stored 4 is one past the last and falls back to the
    // first tab.
    void the_active_tab_data() {
        QTest::addColumn<int>("stored");
        QTest::addColumn<int>("current");
        QTest::newRow("3") << 3 << 3;
        QTest::newRow("4, past the last") << 4 << 0;
        QTest::newRow("1") << 1 << 1;
    }
    void the_active_tab() {
        QFETCH(int, stored);
        QFETCH(int, current);
        save_active_tab(stored);
        Window w;
        QCOMPARE(w->tabs()->currentIndex(), current);
        // No row opens on tab 2, so this is a real change in each of them; setting the current
        // index again would signal nothing. The new index must be stored right away, without the
        // window being closed.
        w->tabs()->setCurrentIndex(2);
        QCOMPARE(saved_active_tab(), std::optional<int>(2));
    }

    void the_folder_lists() {
        save_folders(FolderSet::MOVE_CLEAN, {"/a", "/b"});
        save_folders(FolderSet::COPY_DESTINATION, {"/ref"});
        // The raw stored text is kept so that the comparison after building shows that restoring a
        // list does not write it back in another form.
        const QString before = settings().value("session/folders/move_clean").toString();
        Window w;
        QCOMPARE(w.window->move_panel()->dirs_to_clean()->get_directories(),
                 (QStringList{"/a", "/b"}));
        QCOMPARE(w.window->copy_panel() != nullptr, true);
        // Index 5 is the last of the six remembered lists, the one kept under COPY_DESTINATION.
        // The test never creates any of these folders, so restoring does not depend on their being
        // there.
        QCOMPARE(w->remembered_folders()[5].second->get_directories(), QStringList{"/ref"});
        QCOMPARE(settings().value("session/folders/move_clean").toString(), before);
        // A change of any list is stored at once.
        w.window->move_panel()->dirs_to_clean()->set_directories({"/b"});
        QCOMPARE(saved_folders(FolderSet::MOVE_CLEAN), QStringList{"/b"});
        w.window->compare_panel()->dir_selector2()->set_directories({"/x", "/y"});
        QCOMPARE(saved_folders(FolderSet::COMPARE_SECOND), (QStringList{"/x", "/y"}));
    }

    // --- zoom and the status bar ---

    void zoom_steps_data() {
        QTest::addColumn<double>("stored");
        QTest::addColumn<int>("steps"); // 0: Reset Zoom
        QTest::addColumn<double>("after");
        QTest::addColumn<QString>("readout");
        // A step is 0.1 and is added to the current zoom without snapping to a tenth, so 1.05 goes
        // to 1.15 or 0.95. The range is 0.7 to 2.0, and at either end the readout says so.
        QTest::newRow("in from 1.0") << 1.0 << 1 << 1.1 << "Zoom 110%";
        QTest::newRow("in at 2.0") << 2.0 << 1 << 2.0 << "Zoom 200% (maximum)";
        QTest::newRow("out at 0.7") << 0.7 << -1 << 0.7 << "Zoom 70% (minimum)";
        QTest::newRow("in from 1.05") << 1.05 << 1 << 1.15 << "Zoom 115%";
        QTest::newRow("out from 1.05") << 1.05 << -1 << 0.95 << "Zoom 95%";
        QTest::newRow("in from 2.5") << 2.5 << 1 << 2.0 << "Zoom 200% (maximum)";
        // One step out from 2.5 gives 2.4, still above the maximum, so the result is 2.0. It is
        // not 1.9, which would come from limiting first and stepping afterwards.
        QTest::newRow("out from 2.5") << 2.5 << -1 << 2.0 << "Zoom 200% (maximum)";
        QTest::newRow("reset from 1.1") << 1.1 << 0 << 1.0 << "Zoom 100%";
        QTest::newRow("reset at 1.0") << 1.0 << 0 << 1.0 << "Zoom 100%";
    }
    void zoom_steps() {
        QFETCH(double, stored);
        QFETCH(int, steps);
        QFETCH(double, after);
        QFETCH(QString, readout);
        test::theme_at_zoom(stored);
        Window w;
        w.show();
        // The application's sheet and the one the tab on screen carries.
        const auto looks = [&w] {
            // The theme is carried in two places, so both sheets are joined. A change to either
            // one then shows as a difference.
            return qApp->styleSheet() + w->findChild<QTabWidget*>()->currentWidget()->styleSheet();
        };
        // Taken after the window is shown at the stored zoom, so that only the request below can
        // alter it.
        const QString sheet = looks();
        steps == 0 ? w->set_ui_scale(DEFAULT_UI_SCALE) : w->zoom_by(steps);
        // QCOMPARE on doubles allows for rounding, so 1.05 + 0.1 matches 1.15.
        QCOMPARE(ui_scale(), after);
        QCOMPARE(w->zoom_label()->text(), readout);
        QCOMPARE(w->zoom_label()->accessibleDescription(), readout);
        QCOMPARE(w->zoom_label()->accessibleName(), QString("Zoom level"));
        // A request that changes nothing re-applies nothing.
        QCOMPARE(looks() == sheet, qFuzzyCompare(stored, after));
        test::theme_at_zoom(1.0);
    }

    // A zoom step restyles only what is on screen and the rest as it is shown:
    // every tab, an open dialog, one opened after the step and one made after it
    // look as they do when the whole theme is applied again at that zoom (sizes,
    // fonts, margins and pixels), every tab's page as in a window started at that zoom, and the
    // zoom is kept for the next start.
    void a_zoom_step_looks_as_the_whole_theme_at_that_zoom_data() {
        // Each row names the zoom before, the number of single steps and the zoom that should
        // result. Negative steps go out: 1.3 with four out is 0.9.
        QTest::addColumn<double>("start");
        QTest::addColumn<int>("steps"); // 0: the zoom set as it is
        QTest::addColumn<double>("zoom");
        QTest::newRow("1.0, one in") << 1.0 << 1 << 1.1;
        QTest::newRow("1.0, five in") << 1.0 << 5 << 1.5;
        QTest::newRow("1.3, four out") << 1.3 << -4 << 0.9;
        QTest::newRow("1.5, back to 1.0") << 1.5 << -5 << 1.0;
        // Nine steps from 1.2 would be 2.1, so the last one is limited to 2.0.
        QTest::newRow("1.2 to the maximum") << 1.2 << 9 << 2.0;
        // With zero steps the zoom is set directly through set_ui_scale(). No count of 0.1 steps
        // from 1.0 reaches 1.234.
        QTest::newRow("1.0 to 1.234, no hundredth") << 1.0 << 0 << 1.234;
    }
    void a_zoom_step_looks_as_the_whole_theme_at_that_zoom() {
        QFETCH(double, start);
        QFETCH(int, steps);
        QFETCH(double, zoom);
        // STEPPED only changes the zoom. WHOLE_THEME makes the same change and then applies theme
        // and scale to everything again. STARTED_THERE makes no change, since the caller has
        // already set the final zoom before the window is built.
        enum class Way { STEPPED, WHOLE_THEME, STARTED_THERE };
        // Builds a window with its dialogs, brings it to the zoom in the given way and returns the
        // text lines and pictures of everything visible on each tab. The caller must set the
        // starting zoom first; the window and its child dialogs are gone on return.
        const auto looks = [steps, zoom](Way way) {
            Window w;
            w.show();
            // QVERIFY returns without a value, so it cannot be used in this lambda. The marker
            // line carries the failure out instead: it does not begin with "page ", so the page
            // comparisons below fail on it.
            if (!QTest::qWaitForWindowExposed(w.window.get())) {
                return std::make_pair(QStringList{"never shown"}, QList<QImage>{});
            }
            auto* open = new PreferencesDialog(w.window.get());
            open->show();
            // Made before the zoom changes but first shown afterwards, so it covers a dialog that
            // is hidden during the step.
            auto* later = new AboutDialog(w.window.get());
            if (steps == 0 && way != Way::STARTED_THERE) {
                w->set_ui_scale(zoom);
            }
            for (int i = 0; i < std::abs(steps) && way != Way::STARTED_THERE; ++i) {
                w->zoom_by(steps > 0 ? 1 : -1);
            }
            if (way == Way::WHOLE_THEME) {
                // The application's theme alone does not cover sizes, so the window and each
                // dialog that exists by now are scaled as well. `made` does not exist yet and is
                // left to its own construction.
                apply_theme(*qApp, theme());
                apply_scale(w.window.get());
                apply_scale(open);
                apply_scale(later);
            }
            // Made after the step, on the window: no part restyled then reaches it.
            auto* made = new AboutDialog(w.window.get());
            // The same outer size for all three ways, so that differences in the lines come from
            // the styling and not from how large each window happened to be.
            w->resize(1400, 900);
            // The first two lines are the zoom in effect and the stored one. The checks below read
            // them by their positions, 0 and 1, so nothing may be added in front.
            QStringList lines{QString::number(ui_scale()),
                              settings().value(UI_SCALE_KEY).toString()};
            QList<QImage> pictures;
            auto* tabs = w->findChild<QTabWidget*>();
            for (int tab = 0; tab < tabs->count(); ++tab) {
                // Going through the tabs is part of the test, because a tab that was hidden during
                // the step gets its new look only when it is shown.
                tabs->setCurrentIndex(tab);
                if (tab == 1) {
                    later->show();
                } else if (tab == 2) {
                    made->show();
                }
                // Lets the tab change and the newly shown dialog be laid out before anything is
                // measured or drawn.
                QCoreApplication::processEvents();
                for (QWidget* top : QList<QWidget*>{w.window.get(), open, later, made}) {
                    // A dialog counts from the tab on which it is first shown and stays open after
                    // that. The four tabs give 2, 3, 4 and 4 visible windows, so 13 pictures in
                    // all.
                    if (top->isVisible()) {
                        lines << shown_sizes(top);
                        pictures << top->grab().toImage();
                    }
                }
            }
            return std::make_pair(lines, pictures);
        };
        test::theme_at_zoom(start);
        const auto stepped = looks(Way::STEPPED);
        // The previous call left the application at the final zoom, so the start is set again
        // before the next way is tried.
        test::theme_at_zoom(start);
        const auto whole = looks(Way::WHOLE_THEME);
        test::theme_at_zoom(zoom);
        const auto started = looks(Way::STARTED_THERE);
        test::theme_at_zoom(1.0);
        // Every tab's page, each shown once after the step, is as in a window
        // started at that zoom. (The tab bar, the status bar and an open dialog
        // are a pixel or so off that after any zoom step, as they were before.)
        const auto pages = [](const QStringList& lines) {
            return lines.filter(QRegularExpression(QStringLiteral("^page ")));
        };
        // Two empty lists would compare as equal, so there must be page lines before the
        // comparison means anything.
        QVERIFY(!pages(started.first).isEmpty());
        QCOMPARE(pages(stepped.first), pages(started.first));
        // QString::number writes six significant digits, so a rounding remainder from repeated
        // steps does not show.
        QCOMPARE(stepped.first.value(0), QString::number(zoom));
        QCOMPARE(stepped.first.value(1), QString::number(zoom));
        // The sizes are compared first because the loop indexes both lists. Going line by line
        // makes a failure print the one widget that differs instead of two whole lists.
        QCOMPARE(stepped.first.size(), whole.first.size());
        for (qsizetype i = 0; i < whole.first.size(); ++i) {
            QCOMPARE(stepped.first[i], whole.first[i]);
        }
        QCOMPARE(stepped.second.size(), whole.second.size());
        for (qsizetype i = 0; i < whole.second.size(); ++i) {
            QVERIFY2(stepped.second[i] == whole.second[i], qPrintable(QString::number(i)));
        }
    }

    void a_zoom_change_keeps_the_window_on_its_screen() {
        Window w;
        w.show();
        const QRect area = available_screen_geometry(w.window.get());
        // Starting from a window that already fills its screen leaves no room to grow, so a
        // minimum that rises with the zoom would push it over the edge.
        w->setGeometry(area);
        for (int i = 0; i < 10; ++i) {
            w->zoom_by(1);
        }
        QCOMPARE(ui_scale(), 2.0);
        QVERIFY(w->minimumWidth() <= area.width());
        QVERIFY(w->minimumHeight() <= area.height());
        // Resizes and moves caused by the zoom may still be queued; the final geometry is read
        // only after they are handled.
        QCoreApplication::processEvents();
        QVERIFY2(area.contains(w->geometry()), qPrintable(QString("%1,%2 %3x%4")
                                                              .arg(w->geometry().x())
                                                              .arg(w->geometry().y())
                                                              .arg(w->width())
                                                              .arg(w->height())));
        // The hidden dialogs under the window follow the zoom too; none is kept.
        QVERIFY(w->findChildren<QDialog*>().isEmpty());
        test::theme_at_zoom(1.0);
    }

    void a_restored_placement_at_zoom_two_stays_on_the_screen() {
        const QRect area = screen_area();
        // The saved rectangle is the whole available area and the zoom is set before the window is
        // built. A minimum not limited to the screen would already enlarge the window while it is
        // being restored.
        save_window_placement(WindowPlacement(area, false));
        test::theme_at_zoom(2.0);
        Window w;
        w.show();
        QCoreApplication::processEvents();
        // At zoom 2.0 the minimum (1520 x 840) is larger than most screens.
        QVERIFY(w->minimumWidth() <= area.width() && w->minimumHeight() <= area.height());
        QVERIFY(area.contains(w->geometry()));
        QCOMPARE(w->geometry(), area);
        test::theme_at_zoom(1.0);
    }

    void moving_to_a_smaller_screen_refits_the_minimum() {
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (screens.size() < 2) {
            QSKIP("Needs a second screen (the two-screen run has one of 700 x 400)");
        }
        Window w;
        w.show();
        QCOMPARE(w->minimumSize(), QSize(760, 420));
        const QRect small = screens[1]->availableGeometry();
        w->setGeometry(QRect(small.topLeft(), small.size()));
        // The window handle changes its screen only once the window system has reported the move,
        // and the minimum is refitted after that. Both are therefore waited for.
        QTRY_COMPARE(w->windowHandle()->screen(), screens[1]);
        // boundedTo takes the smaller value for width and height separately. With all of a 700 x
        // 400 screen available, 760 x 420 becomes 700 x 400.
        QTRY_COMPARE(w->minimumSize(), small.size().boundedTo(QSize(760, 420)));
    }

    void status_texts_stop_once_the_window_is_stopping() {
        Window w;
        w.show();
        w->set_transient_status("Analyze Duplicates: Hashing");
        QCOMPARE(w->transient_label()->step(), QString("Analyze Duplicates: Hashing"));
        // With a minimum width of 0, a long status text cannot force the window to become wider.
        QCOMPARE(w->transient_label()->minimumSizeHint().width(), 0);
        w.start_storage();
        {
            // The answerer has to exist before close(), which does not return until its question
            // has been answered.
            ModalAnswerer answers(ModalAnswerer::click("Close"));
            w->close();
        }
        // The worker is still at its gate, so the window stays in the stopping state long enough
        // for the checks below.
        QVERIFY(w->stopping());
        QCOMPARE(w->transient_label()->step(), STOPPING);
        w->set_transient_status(READY);
        QCOMPARE(w->transient_label()->step(), STOPPING);
        w.release();
        QTRY_VERIFY(!w->isVisible());
    }

    // --- menus ---

    void the_menus() {
        Window w;
        QMenuBar* bar = w->findChild<QMenuBar*>();
        QVERIFY(bar != nullptr);
        QStringList titles;
        QList<QMenu*> menus;
        for (QAction* action : bar->actions()) {
            titles << action->text();
            menus << action->menu();
        }
        QCOMPARE(titles, (QStringList{"&File", "&View", "&Help"}));
        // The strings hold the raw action texts, so a changed "&" key letter or a plain "..." in
        // place of the ellipsis fails as well.
        QCOMPARE(menu_entries(menus[0]),
                 (QStringList{"&Revert Moves\u2026", "&Preferences\u2026 [Ctrl+,]", "-",
                              "E&xit [Ctrl+Q]"}));
        // On many keyboards "+" is the shifted "=", so both keys zoom in; "-" and "_" are paired
        // in the same way.
        QCOMPARE(menu_entries(menus[1]),
                 (QStringList{"Zoom &In [Ctrl++ Ctrl+=]", "Zoom &Out [Ctrl+- Ctrl+_]",
                              "&Reset Zoom [Ctrl+0]"}));
        QCOMPARE(menu_entries(menus[2]),
                 (QStringList{"&Request Feature", "Check for &Updates\u2026", "&About"}));
    }

    void the_zoom_keys() {
        Window w;
        w.show();
        w->activateWindow();
        // Shortcuts are matched only for the active window. Without this wait the key presses
        // could go by unnoticed.
        QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
        QTest::keyClick(w.window.get(), Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(ui_scale(), 1.1);
        QTest::keyClick(w.window.get(), Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(ui_scale(), 1.2);
        QTest::keyClick(w.window.get(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(ui_scale(), 1.1);
        QTest::keyClick(w.window.get(), Qt::Key_0, Qt::ControlModifier);
        QCOMPARE(ui_scale(), 1.0);
        test::theme_at_zoom(1.0);
    }

    void dialogs_are_released_after_they_close_data() {
        QTest::addColumn<int>("entry"); // Help menu entry, or -1 for Revert Moves
        QTest::addColumn<QString>("title");
        QTest::newRow("About") << 2 << "About Mervak";
        QTest::newRow("Request a Feature") << 0 << "Request a Feature";
        QTest::newRow("Revert Moves") << -1 << "Revert Moves";
    }
    void dialogs_are_released_after_they_close() {
        QFETCH(int, entry);
        QFETCH(QString, title);
        Window w;
        w.show();
        QMenuBar* bar = w->findChild<QMenuBar*>();
        // An entry of -1 selects the first action of the File menu; the others are indexes into
        // the Help menu.
        QAction* action = entry < 0 ? bar->actions()[0]->menu()->actions()[0]
                                    : bar->actions()[2]->menu()->actions()[entry];
        // trigger() does not return while its modal dialog is open, so something must answer each
        // one.
        ModalAnswerer answers;
        // Three rounds, checked after each, so that a dialog left behind as a child of the window
        // is noticed at once and does not merely pile up.
        for (int i = 0; i < 3; ++i) {
            action->trigger();
            flush_deletes();
            QVERIFY(w->findChildren<QDialog*>().isEmpty());
        }
        QCOMPARE(answers.count(), 3);
        QCOMPARE(answers.last().title, title);
        QCOMPARE(answers.last().parent.data(), static_cast<QWidget*>(w.window.get()));
    }

    // --- close guard ---

    void closing_with_nothing_busy_closes_at_once() {
        Window w;
        w.show();
        ModalAnswerer answers;
        QVERIFY(w->close());
        QCOMPARE(answers.count(), 0);
        QVERIFY(saved_window_placement().has_value());
    }

    void closing_while_a_tab_works() {
        Window w;
        w.show();
        w.start_storage();
        {
            ModalAnswerer answers(ModalAnswerer::click("Keep Working"));
            QVERIFY(!w->close());
            QCOMPARE(answers.count(), 1);
            QCOMPARE(answers.last().title, QString("Operation in progress"));
            QVERIFY(answers.last().contains("Analyze Storage Usage is still running."));
            QVERIFY(answers.last().contains("Stop it and close Mervak?"));
            QVERIFY(answers.last().buttons.contains("Keep Working"));
            QVERIFY(answers.last().buttons.contains("Close"));
        }
        QVERIFY(w->isVisible());
        QVERIFY(!w->stopping());
        // "Keep Working" must leave everything as it was: the run goes on, the window is not
        // stopping, and no placement has been stored.
        QVERIFY(w.storage_worker->isRunning());
        QVERIFY(!saved_window_placement().has_value());

        // "Close" for the question; the warnings that follow have only OK.
        ModalAnswerer answers(ModalAnswerer::accept());
        answers.then(ModalAnswerer::click("Close"));
        // close() returns false although the user agreed, because the worker is still running. The
        // window only enters its stopping state here; the real close comes later from the poll.
        QVERIFY(!w->close());
        QCOMPARE(answers.count(), 1);
        QVERIFY(w->stopping());
        QVERIFY(w->isVisible());
        QCOMPARE(w->transient_label()->step(), STOPPING);

        // A second close request while stopping asks nothing.
        QVERIFY(!w->close());
        QCOMPARE(answers.count(), 1);

        // No new run starts once the user has agreed to close.
        w.click_compare();
        // The refusal comes before the tab asks its factory for a worker, which is why
        // compare_worker is still null.
        QCOMPARE(answers.count(), 2);
        QCOMPARE(answers.last().title, QString("Mervak is closing"));
        QVERIFY(w.compare_worker == nullptr);
        QVERIFY(w->compare_panel()->worker() == nullptr);
        w->show_revert_moves();
        QCOMPARE(answers.count(), 3);
        QCOMPARE(answers.last().title, QString("Mervak is closing"));

        // The worker was asked to stop; once it ends the poll closes the window.
        QVERIFY(w.storage_worker->is_cancelled());
        // This worker was given a plain gate, which keeps it held after the cancel request. The
        // window therefore cannot close before this release.
        w.release();
        QTRY_VERIFY_WITH_TIMEOUT(!w->isVisible(), 2000);
        // The placement is stored by the close that goes through, not by the earlier request that
        // was put off.
        QVERIFY(saved_window_placement().has_value());
        QCOMPARE(w->transient_label()->step(), STOPPING);
    }

    void the_question_names_every_busy_tab() {
        Window w;
        w.show();
        w.click_compare();
        QTRY_VERIFY(w.compare_worker != nullptr && w.compare_worker->isRunning());
        // Only the coordinator is told the run ended, so that a second tab may
        // start: the first one's thread still works, so it is still busy.
        Q_EMIT w->compare_panel()->run().run_ended();
        w.start_storage();
        // Whether a tab is busy depends on its thread and not on the coordinator, so both tabs are
        // named, in tab order.
        QCOMPARE(w.busy_names(), (QStringList{"Analyze Duplicates", "Analyze Storage Usage"}));
        ModalAnswerer answers(ModalAnswerer::click("Keep Working"));
        w->close();
        QVERIFY(answers.last().contains("Analyze Duplicates, Analyze Storage Usage are still "
                                        "running."));
        QVERIFY(answers.last().contains("Stop them and close Mervak?"));
        w.release();
        // The tabs learn of the end through queued events, so they stop being busy a little after
        // release() returns.
        QTRY_VERIFY(w.busy_names().isEmpty());
    }

    // While the close question is open, a run that ends leaves it: the runs
    // still going are named anew in place, and once none is left it says so.
    // The answer given then still decides: "Close" closes, "Keep Working" stays.
    void the_close_question_follows_the_runs_it_asks_about_data() {
        QTest::addColumn<QString>("answer");
        QTest::newRow("Close") << "Close";
        QTest::newRow("Keep Working") << "Keep Working";
    }
    void the_close_question_follows_the_runs_it_asks_about() {
        QFETCH(QString, answer);
        Window w;
        // Workers that really end once let go, so their runs end too.
        w->storage_panel()->set_worker_factory(
            [&w](const QString& root, std::optional<std::int64_t> depth, bool hidden) {
                auto x = std::make_unique<ScriptedStorage>(root, depth, hidden);
                x->gate().run_job();
                w.storage_worker = x.get();
                return std::unique_ptr<AnalyzeStorageWorker>(std::move(x));
            });
        w->compare_panel()->set_duplicates_worker_factory(
            [&w](const QStringList& dirs, bool hidden, bool ignore) {
                auto x = std::make_unique<ScriptedDuplicates>(dirs, hidden, ignore,
                                                              AnalyzeDuplicatesOptions{true});
                x->gate().run_job();
                w.compare_worker = x.get();
                return std::unique_ptr<AnalyzeDuplicatesWorker>(std::move(x));
            });
        w.show();
        w.click_compare();
        QTRY_VERIFY(w.compare_worker != nullptr && w.compare_worker->isRunning());
        // Only the coordinator is told the run ended: a second tab may start
        // while the first still works.
        Q_EMIT w->compare_panel()->run().run_ended();
        w.start_storage();

        QList<QStringList> read; // what the question said: at first, after one end, after both
        QPointer<QWidget> question;
        // Runs inside the question's own event loop while close() below is still waiting. Whatever
        // happens here, it has to end by answering the question, or close() would never return.
        ModalAnswerer answers([&](QWidget* modal) {
            question = modal;
            // Builds a condition for qWaitFor, which handles events between its tries. Those
            // events are what let the ended runs report back and the question change its text.
            const auto reads = [modal](const QString& text) {
                return [modal, text] { return ModalAnswerer::visible_texts(modal).contains(text); };
            };
            read << ModalAnswerer::visible_texts(modal);
            // The storage run ends first, so the question should go from naming both tabs to
            // naming Analyze Duplicates alone.
            w.storage_worker->open_gate();
            // Not verified here: a question that never changes must still be
            // answered, and then fails below.
            if (QTest::qWaitFor(reads("Analyze Duplicates is still running."), 5000)) {
                read << ModalAnswerer::visible_texts(modal);
            }
            w.compare_worker->open_gate();
            if (QTest::qWaitFor(
                    reads("Analyze Duplicates, Analyze Storage Usage are no longer running."),
                    5000)) {
                read << ModalAnswerer::visible_texts(modal);
            }
            ModalAnswerer::click(answer)(modal);
        });
        // False for both answers: even with "Close" and no run left, the window closes afterwards
        // and not within this call.
        QVERIFY(!w->close());
        QCOMPARE(answers.count(), 1);
        // A wait that ran out adds no entry, so the count is checked before read[1] and read[2]
        // are used. The message shows the last text that was seen.
        QVERIFY2(read.size() == 3, qPrintable(read.last().join(" | ")));
        QVERIFY(read[0].contains("Analyze Duplicates, Analyze Storage Usage are still running."));
        QVERIFY(read[0].contains("Stop them and close Mervak?"));
        QVERIFY2(read[1].contains("Analyze Duplicates is still running."),
                 qPrintable(read[1].join(" | ")));
        QVERIFY(read[1].contains("Stop it and close Mervak?"));
        QVERIFY2(read[2].contains("Analyze Duplicates, Analyze Storage Usage are no longer "
                                  "running."),
                 qPrintable(read[2].join(" | ")));
        QVERIFY(read[2].contains("Close Mervak?"));
        QVERIFY(!w->compare_panel()->run().under_way());
        QVERIFY(!w->storage_panel()->run().under_way());
        if (answer == "Close") {
            QTRY_VERIFY(!w->isVisible());
            QVERIFY(saved_window_placement().has_value());
        } else {
            QVERIFY(w->isVisible());
            QVERIFY(!w->stopping());
            QCOMPARE(w->transient_label()->step(), QString("Ready"));
        }
    }

    // --- revert launch ---

    void the_revert_launch_refuses_while_a_tab_works() {
        Window w;
        w.show();
        w.start_storage();
        ModalAnswerer answers;
        w->show_revert_moves();
        QCOMPARE(answers.count(), 1);
        QCOMPARE(answers.last().title, QString("Analyze Storage Usage is busy"));
        QVERIFY(w->findChildren<RevertMovesDialog*>().isEmpty());
        w.release();
    }

    void closing_the_revert_dialog_starts_nothing() {
        Window w;
        // Starts on the last tab, so that a jump to the Move Duplicates tab, index 1, would be
        // noticed below.
        w->tabs()->setCurrentIndex(3);
        w.show();
        ModalAnswerer answers(ModalAnswerer::click("Close"));
        w->show_revert_moves();
        QCOMPARE(answers.count(), 1);
        QCOMPARE(answers.last().title, QString("Revert Moves"));
        QCOMPARE(w->tabs()->currentIndex(), 3);
        QVERIFY(w->move_panel()->worker() == nullptr);
    }

    // --- updates ---

    void the_start_up_check_runs_once() {
        Window w;
        w.show();
        // A second show event is what could start a second check, so the window is hidden and
        // shown again.
        w->hide();
        w.show();
        QTRY_COMPARE(w.fakes.startup_checks.size(), size_t(1));
        // A second check would have been queued beside the first.
        QCoreApplication::processEvents();
        QCOMPARE(w.fakes.startup_checks.size(), size_t(1));
        QCOMPARE(w.fakes.clears, 1);
        QVERIFY(!w->update_dialog_shown());
    }

    void a_newer_version_is_offered_when_idle() {
        Window w;
        // The script has to be in place before the show, which is what brings about the check.
        // With no gate in it, the result is reported straight away.
        w.fakes.startup_script = [](test::FakeCheck& c) {
            c.then([](test::FakeCheck& x) { Q_EMIT x.update_available(newer()); });
        };
        // Created before the show because the offer can open while show() is still waiting for the
        // window to be exposed.
        ModalAnswerer answers;
        w.show();
        QTRY_COMPARE(answers.count(), 1);
        QCOMPARE(answers.last().class_name, QString("mervak::UpdateDialog"));
        QVERIFY(w->update_dialog_shown());
        QVERIFY(!w->pending_update().has_value());
    }

    void the_offer_waits_for_a_working_tab() {
        Window w;
        w.fakes.startup_script = [](test::FakeCheck& c) {
            c.gate().then([](test::FakeCheck& x) { Q_EMIT x.update_available(newer()); });
        };
        w.show();
        QTRY_COMPARE(w.fakes.startup_checks.size(), size_t(1));
        // The check is held at its gate until the storage run is under way, so its result is
        // certain to meet a busy window.
        w.start_storage();
        ModalAnswerer answers;
        w.fakes.startup_checks[0]->open_gate();
        QTRY_VERIFY(w->pending_update().has_value());
        QVERIFY(w->update_offer_waiting());
        // Calling it directly makes the refusal certain at this point, without depending on when
        // the timer fires. The offer must stay pending afterwards and not be used up.
        w->offer_pending_update(); // the poll's turn while the tab still works
        QCOMPARE(answers.count(), 0);
        QVERIFY(w->pending_update().has_value());
        QVERIFY(w->update_offer_waiting());
        w.release();
        // The poll itself offers it once the tab is idle.
        QTRY_COMPARE_WITH_TIMEOUT(answers.count(), 1, 3000);
        QCOMPARE(answers.last().class_name, QString("mervak::UpdateDialog"));
    }

    void help_check_drops_a_pending_offer() {
        Window w;
        w.fakes.startup_script = [](test::FakeCheck& c) {
            c.then([](test::FakeCheck& x) { Q_EMIT x.update_available(newer()); });
        };
        // An empty script lets the dialog's check end at once, where the default would hold it at
        // a gate.
        w.fakes.dialog.check_script = [](test::FakeCheck&) {}; // the dialog's own check
        w.show();
        w.start_storage();
        QTRY_VERIFY(w->pending_update().has_value());
        ModalAnswerer answers;
        w->show_update_check();
        QCOMPARE(answers.count(), 1);
        QVERIFY(!w->pending_update().has_value());
        QVERIFY(!w->update_offer_waiting());
        w.release();
        // The earlier offer must not come back once nothing holds it up any more, since the user
        // has just been through the update dialog.
        w->offer_pending_update(); // a poll's turn once the tab is idle
        QCOMPARE(answers.count(), 1);
    }

    void a_stopping_window_offers_nothing() {
        Window w;
        w.fakes.startup_script = [](test::FakeCheck& c) {
            c.then([](test::FakeCheck& x) { Q_EMIT x.update_available(newer()); });
        };
        w.show();
        w.start_storage();
        QTRY_VERIFY(w->pending_update().has_value());
        ModalAnswerer answers(ModalAnswerer::click("Close"));
        w->close();
        QVERIFY(w->stopping());
        w.release();
        QTRY_VERIFY(!w->isVisible());
        QVERIFY(!w->update_offer_waiting());
        // The window has closed and no tab is busy, so only the stopping state is left to hold the
        // offer back. The single answer counted below is the close question.
        w->offer_pending_update(); // a poll's turn once the tab is idle
        QCOMPARE(answers.count(), 1);
        QVERIFY(!w->update_dialog_shown());
    }

    void a_closed_update_dialog_is_kept_while_its_check_runs() {
        Window w; // the dialog's own check waits at its gate
        w.show();
        ModalAnswerer answers;
        w->show_update_check();
        QCOMPARE(answers.count(), 1);
        QCOMPARE(w->update_dialogs().size(), 1);
        const QPointer<UpdateDialog> first = w->update_dialogs().first();
        // Carries out any deletion already requested, so the check below shows that none was
        // requested for a dialog whose worker still runs.
        flush_deletes();
        QVERIFY(!first.isNull());
        w.fakes.dialog.checks[0]->open_gate();
        QTRY_VERIFY(!first->has_running_workers());
        // The next dialog's release pass lets the first one go.
        w.fakes.dialog.check_script = [](test::FakeCheck&) {};
        w->show_update_check();
        flush_deletes();
        QVERIFY(first.isNull());
        // The list must drop the entry itself, and not keep a QPointer that has turned null.
        QVERIFY(!w->update_dialogs().contains(nullptr));
    }

    void closing_stops_the_update_check() {
        Window w;
        // The check ends once it is cancelled, as the real one does.
        w.fakes.startup_script = [](test::FakeCheck& c) { c.gate_or_cancel().stop_if_cancelled(); };
        w.show();
        // Waits for a running check; closing earlier would take the other path, where no check is
        // ever made.
        QTRY_VERIFY(!w.fakes.startup_checks.empty() && w.fakes.startup_checks[0]->isRunning());
        // The list is shared by the whole process, so the test compares its size before and after
        // instead of expecting it to be empty.
        const std::size_t handed_over = unfinished_workers().size();
        QVERIFY(w->close());
        QVERIFY(w.fakes.startup_checks[0]->is_cancelled());
        // The close waited for it: it has ended, and nothing was handed over.
        QVERIFY(w.fakes.startup_checks[0]->isFinished());
        QCOMPARE(unfinished_workers().size(), handed_over);
    }

    // The check reports while the close waits for it: its queued result reaches
    // a window that has already closed.
    void a_result_that_arrives_after_closing_is_dropped() {
        Window w;
        w.fakes.startup_script = [](test::FakeCheck& c) {
            c.gate().then([](test::FakeCheck& x) { Q_EMIT x.update_available(newer()); });
        };
        w.show();
        QTRY_VERIFY(!w.fakes.startup_checks.empty() && w.fakes.startup_checks[0]->isRunning());
        w.fakes.startup_checks[0]->open_gate();
        // The signal is emitted on the worker's thread and is queued for the window. Since wait()
        // handles no events, the result is still undelivered when the window closes.
        QVERIFY(w.fakes.startup_checks[0]->wait(5000)); // no event runs meanwhile
        ModalAnswerer answers;
        QVERIFY(w->close());
        QCoreApplication::processEvents(); // the queued result arrives
        QCOMPARE(answers.count(), 0);
        QVERIFY(!w->update_dialog_shown());
        QVERIFY(!w->pending_update().has_value());
    }

    void a_check_not_yet_started_at_closing_never_starts() {
        Window w;
        // This calls show() on the window itself and not the helper, which would handle events
        // while waiting and let the check begin.
        w->show(); // shown, no event handled yet: the check waits for the next turn
        QVERIFY(w->close());
        QCoreApplication::processEvents(); // the turn the check waited for
        // The start counts as done even though no check was made, so the flag alone does not mean
        // that a worker ever existed.
        QVERIFY(w->update_check_started());
        QVERIFY(w.fakes.startup_checks.empty());
    }
};

// The test class is declared in a .cpp file, so its generated meta-object code has to be included
// here, after the class. Without it the program would not link.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
