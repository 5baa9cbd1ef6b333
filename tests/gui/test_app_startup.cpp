/*
 * Runs the program's start-up steps on the one QApplication that QTEST_MAIN makes and checks what
 * they leave behind: log lines, theme, focus filter, held-key watcher and window icon. The logging
 * tests point configure_logging() at a path in a temporary tree, then compare the file with what
 * was captured from stderr. init() clears the sandboxed settings before each test, but whatever is
 * set on qApp outlives a test. So the tests that theme it or give it an icon finish by setting it
 * back.
 */
#include "gui/app_startup.h"
#include "gui/keyboard_focus.h"
#include "gui/settings.h"
#include "gui/theme/palette.h"

#include "support/fixtures.h"
#include "support/settings_sandbox.h"
#include "support/stderr_capture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QLoggingCategory>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

#include <cerrno>

using namespace mervak;
using namespace mervak::test;

namespace {
// A category of the tests' own; its name has to come back as the <name> part of the logged lines.
Q_LOGGING_CATEGORY(lc_probe, "Mervak.tests.probe")

// "2026-03-01 09:04:05,123 - <name> - <LEVEL> - <message>"
QRegularExpression log_line(const QString& name, const QString& level, const QString& message) {
    // Name and message are escaped so that their dots and brackets match literally. The three
    // texts go in with one arg() call, so a "%2" inside a message would not be replaced in turn.
    // The anchors make the pattern cover the whole line.
    return QRegularExpression(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - %1 - %2 - %3$")
            .arg(QRegularExpression::escape(name), level, QRegularExpression::escape(message)));
}

// Gives an empty list for a file that cannot be opened as well as for an empty one, so callers
// check the list before taking a line from it. Blank parts are skipped: "a\nb\n" gives two lines,
// not three.
QStringList file_lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

class TestAppStartup : public QObject {
    Q_OBJECT
    SettingsSandbox sandbox_;
    // Noted before any test runs, because later tests call configure_application(), which installs
    // the watcher itself and would hide that it was missing at the start.
    bool watched_from_the_start_ = false;

private Q_SLOTS:
    void initTestCase() {
        watched_from_the_start_ = qApp->findChild<QObject*>(QStringLiteral("heldKeyWatcher"),
                                                            Qt::FindDirectChildrenOnly) != nullptr;
    }

    // Qt Test calls this before each test function and each data row, so a scale stored by one
    // never reaches the next.
    void init() { test::SettingsSandbox::clear(); }

    void log_path_is_under_the_local_folder() {
        TempTree tree;
        const QByteArray saved = qgetenv("LOCALAPPDATA");
        qputenv("LOCALAPPDATA", tree.root().toUtf8());
        QCOMPARE(default_log_path(), tree.root() + "/Mervak/mervak.log");
        QVERIFY(!tree.exists("Mervak")); // asking touches nothing
        // A second value shows that the variable is read at each call and not remembered from the
        // first.
        qputenv("LOCALAPPDATA", "/elsewhere");
        QCOMPARE(default_log_path(), QString("/elsewhere/Mervak/mervak.log"));
        qputenv("LOCALAPPDATA", saved);
    }

    void file_logging_data() {
        QTest::addColumn<QString>("rel");
        QTest::addColumn<bool>("earlier");
        QTest::newRow("missing folders made") << "deep/er/Mervak/mervak.log" << false;
        QTest::newRow("earlier lines kept") << "Mervak/mervak.log" << true;
    }
    void file_logging() {
        QFETCH(QString, rel);
        QFETCH(bool, earlier);
        TempTree tree;
        // The file is filled before logging is set up, so this row fails if opening the log
        // truncates it.
        if (earlier) {
            tree.write(rel, "an earlier run\n");
        }
        const QString path = tree.path(rel);
        // The capture starts before configure_logging(), so that a warning given during the set-up
        // is caught too.
        StderrCapture console;
        configure_logging(path);
        // Streaming puts a space between the parts, which makes this "first 1".
        qCInfo(lc_probe) << "first" << 1;
        qCWarning(lc_probe, "second ünïcode %s", "line");
        qCDebug(lc_probe) << "below the threshold";

        // Logging is still set up while the file is read, so each line must have reached the file
        // by the time its log call returned.
        QStringList lines = file_lines(path);
        if (earlier) {
            QVERIFY(!lines.isEmpty());
            // Taking the earlier line off leaves the new ones at index 0 and 1 in both rows.
            QCOMPARE(lines.takeFirst(), QString("an earlier run"));
        }
        // Exactly two: the debug message is held back, and setting up the log writes no line of
        // its own.
        QCOMPARE(lines.size(), 2);
        QVERIFY2(log_line("Mervak.tests.probe", "INFO", "first 1").match(lines[0]).hasMatch(),
                 qPrintable(lines[0]));
        QVERIFY2(log_line("Mervak.tests.probe", "WARNING", "second ünïcode line")
                     .match(lines[1])
                     .hasMatch(),
                 qPrintable(lines[1]));
        // The console gets the same lines, and no warning about the file.
        const QString shown = QString::fromUtf8(console.text());
        QVERIFY(shown.contains(lines[0]));
        QVERIFY(shown.contains(lines[1]));
        QVERIFY(!shown.contains("Cannot write the log file"));
    }

    void unwritable_log_stays_on_the_console_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("folder under a regular file") << "under-file";
        QTest::newRow("path is a folder") << "folder";
        QTest::newRow("folder cannot be made") << "mkdir-fails";
    }
    // Each row blocks the log file in another way; the set-up must still return, say so once on
    // the console and leave no log file behind.
    void unwritable_log_stays_on_the_console() {
        QFETCH(QString, kind);
        TempTree tree;
        QString path;
        FakeFileSystem fake;
        QString reason;
        if (kind == "under-file") {
            // A regular file stands where a parent folder is needed, so the error names the folder
            // that could not be made, not the log file.
            tree.write("blocker", "x");
            path = tree.path("blocker/Mervak/mervak.log");
            reason = "[Errno 20] Not a directory: '" + tree.path("blocker/Mervak") + "'";
        } else if (kind == "folder") {
            // The folder above exists here and only opening the file fails. The reason stays
            // empty, so the check below covers the warning up to "only: " and accepts any reason
            // after it.
            tree.mkdir("Mervak/mervak.log");
            path = tree.path("Mervak/mervak.log");
        } else {
            path = tree.path("Mervak/mervak.log");
            // The error is keyed by the folder's path, so just the making of that folder fails.
            fake.mkdir_errors.insert(tree.path("Mervak"), EACCES);
            reason = "[Errno 13] Permission denied: '" + tree.path("Mervak") + "'";
        }
        StderrCapture console;
        configure_logging(path); // never throws
        const QString shown = QString::fromUtf8(console.text());
        const QString warning =
            "Cannot write the log file " + path + ", logging to the console only: " + reason;
        QVERIFY2(shown.contains(" - __main__ - WARNING - " + warning), qPrintable(shown));
        QCOMPARE(shown.count("Cannot write the log file"), 1);
        // isFile() and not exists(), because in the folder row something does exist at this path.
        QVERIFY(!QFileInfo(path).isFile());
        QVERIFY(!QFileInfo::exists(tree.path("blocker/Mervak")));
    }

    void display_line_data() {
        QTest::addColumn<double>("ratio");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QString>("text");
        QTest::newRow("scaled screen")
            << 1.5 << 1.25 << "Display: devicePixelRatio=1.500, ui scale=1.25";
        QTest::newRow("plain") << 1.0 << 1.0 << "Display: devicePixelRatio=1.000, ui scale=1.00";
        QTest::newRow("unclamped zoom")
            << 1.25 << 3.5 << "Display: devicePixelRatio=1.250, ui scale=3.50";
        QTest::newRow("long ratio")
            << 1.3333333 << 0.7 << "Display: devicePixelRatio=1.333, ui scale=0.70";
    }
    // The ratio is shown with three decimals and the zoom with two, so 1.3333333 becomes 1.333 and
    // 0.7 becomes 0.70. A zoom of 3.5 is printed as given.
    void display_line() {
        QFETCH(double, ratio);
        QFETCH(double, zoom);
        QFETCH(QString, text);
        QCOMPARE(mervak::display_line(ratio, zoom), text);
    }

    void start_up_writes_the_display_line_first() {
        TempTree tree;
        const QString path = tree.path("Mervak/mervak.log");
        set_ui_scale(1.25);
        // Logging has to be set up before prepare_application(), or the display line would miss
        // the file.
        configure_logging(path);
        prepare_application(*qApp);
        const QStringList lines = file_lines(path);
        QVERIFY(!lines.isEmpty());
        // Asked of the screen, as the ratio depends on the machine the test runs on.
        const double ratio = qApp->primaryScreen()->devicePixelRatio();
        QVERIFY2(log_line("__main__", "INFO", mervak::display_line(ratio, 1.25))
                     .match(lines.first())
                     .hasMatch(),
                 qPrintable(lines.first()));
        QCOMPARE(QCoreApplication::applicationName(), QString("Mervak"));
        QCOMPARE(QCoreApplication::organizationName(), QString("Mervak"));
    }

    void application_is_themed_and_focus_filtered() {
        // Earlier tests may have left filters on qApp, so the check is for one more than before.
        const auto filters_before = qApp->findChildren<KeyboardOnlyButtonFocus*>().size();
        // Emptied first, so that the style sheet found below must come from this call.
        qApp->setStyleSheet(QString());
        set_ui_scale(1.5);
        configure_application(*qApp);
        QCOMPARE(qApp->findChildren<KeyboardOnlyButtonFocus*>().size(), filters_before + 1);
        // 21 pixels at a scale of 1.5 means 14 at 1.0.
        QCOMPARE(qApp->font().pixelSize(), 21); // the base font at the stored zoom
        QVERIFY(!qApp->styleSheet().isEmpty());
        QCOMPARE(qApp->palette().color(QPalette::Highlight), qcolor("selection"));
        QCOMPARE(qApp->palette().color(QPalette::HighlightedText), qcolor("text_high"));

        QWidget window;
        auto* button = new QPushButton("Go", &window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(button->focusPolicy(), Qt::TabFocus);

        set_ui_scale(1.0);
        configure_application(*qApp);
    }

    // The held-key watcher is there from the application's start, before any
    // dialog exists (this program makes none), and the program's start
    // installs it when it is missing, once however often it runs.
    void the_start_installs_the_held_key_watcher_once() {
        const QString name = QStringLiteral("heldKeyWatcher");
        QVERIFY(watched_from_the_start_);
        QCOMPARE(qApp->findChildren<QObject*>(name, Qt::FindDirectChildrenOnly).size(),
                 qsizetype(1));
        // Deleting the watcher takes it out of qApp's children at once, so the first call below
        // has to make a new one and the second has to find it.
        delete qApp->findChild<QObject*>(name, Qt::FindDirectChildrenOnly);
        configure_application(*qApp);
        configure_application(*qApp);
        QCOMPARE(qApp->findChildren<QObject*>(name, Qt::FindDirectChildrenOnly).size(),
                 qsizetype(1));
        set_ui_scale(1.0);
        configure_application(*qApp);
    }

    void window_icon_only_when_the_file_is_there() {
        TempTree tree;
        FakeFileSystem fake;
        // Places the program inside the tree, so the icon is looked for in the tree's img folder
        // and not beside the test program.
        fake.executable_override = platform::path(tree.path("mervak").toStdString());
        qApp->setWindowIcon(QIcon());

        QVERIFY(!set_window_icon(*qApp));
        QVERIFY(qApp->windowIcon().isNull());

        // A folder by that name is no icon.
        tree.mkdir("img/Mervek_Logo_Black256.ico");
        QVERIFY(!set_window_icon(*qApp));
        QVERIFY(qApp->windowIcon().isNull());
        // The folder has to go before an image can be written under the same name.
        QVERIFY(QDir(tree.path("img/Mervek_Logo_Black256.ico")).removeRecursively());

        QImage image(256, 256, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QCOMPARE(window_icon_path(tree.root()), tree.path("img/Mervek_Logo_Black256.ico"));
        QVERIFY(QImageWriter(window_icon_path(tree.root()), "ico").write(image));
        QVERIFY(set_window_icon(*qApp));
        QVERIFY(!qApp->windowIcon().isNull());
        // Windows and dialogs made later carry it.
        QWidget window;
        // Equal cache keys mean the window has the application's very icon, not merely some icon.
        QCOMPARE(window.windowIcon().cacheKey(), qApp->windowIcon().cacheKey());
        qApp->setWindowIcon(QIcon());
    }
};

QTEST_MAIN(TestAppStartup)
#include "test_app_startup.moc"
