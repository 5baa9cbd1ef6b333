// The program itself, started as a user starts it: where its log goes, what the
// log says first, and that a log that cannot be written stops nothing.

#include "support/fixtures.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTest>

using namespace mervak::test;

namespace {

struct Outcome {
    int exit_code = -1;
    QString out;
    QString err;
};

Outcome run_program(const QProcessEnvironment& env) {
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationDirPath() + "/mervak", {});
    Outcome o;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return o;
    }
    o.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    o.out = QString::fromUtf8(process.readAllStandardOutput());
    o.err = QString::fromUtf8(process.readAllStandardError());
    return o;
}

QStringList lines_of(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

const QRegularExpression
    DISPLAY_LINE("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} - __main__ - INFO - "
                 "Display: devicePixelRatio=1\\.500, ui scale=1\\.25$");

} // namespace

class TestMain : public QObject {
    Q_OBJECT

    TempTree tree_;

    // A clean environment: its own settings store (zoom 1.25), home and folders.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("QT_SCALE_FACTOR", "1.5");
        env.insert("XDG_CONFIG_HOME", tree_.path("config"));
        env.insert("HOME", tree_.path("home"));
        // As a desktop session has it; without one Qt warns about it first.
        env.insert("XDG_RUNTIME_DIR", tree_.path("runtime"));
        env.remove("LOCALAPPDATA");
        env.remove("XDG_STATE_HOME");
        return env;
    }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(QFile::exists(QCoreApplication::applicationDirPath() + "/mervak"));
        tree_.write("config/Mervak/Mervak.conf", "[ui]\nscale=1.25\n");
        tree_.mkdir("home");
        QVERIFY(QFile::setPermissions(tree_.mkdir("runtime"),
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    void log_goes_to_the_local_folder_data() {
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("log");
        QTest::newRow("LOCALAPPDATA") << "local"
                                      << "state"
                                      << "local/Mervak/mervak.log";
        QTest::newRow("empty LOCALAPPDATA, state folder") << ""
                                                          << "state"
                                                          << "state/Mervak/mervak.log";
        QTest::newRow("nothing set") << ""
                                     << ""
                                     << "home/.local/state/Mervak/mervak.log";
    }
    void log_goes_to_the_local_folder() {
        QFETCH(QString, local);
        QFETCH(QString, state);
        QFETCH(QString, log);
        QProcessEnvironment env = environment();
        env.insert("LOCALAPPDATA", local.isEmpty() ? QString() : tree_.path(local));
        if (!state.isEmpty()) {
            env.insert("XDG_STATE_HOME", tree_.path(state));
        }
        const Outcome o = run_program(env);
        QCOMPARE(o.exit_code, 0);
        QCOMPARE(o.out, QString("Mervak 1.0.0\n"));
        const QStringList lines = lines_of(tree_.path(log));
        QVERIFY2(!lines.isEmpty(), qPrintable(o.err));
        QVERIFY2(DISPLAY_LINE.match(lines.first()).hasMatch(), qPrintable(lines.first()));
        QVERIFY(!o.err.contains("Cannot write the log file"));
        // Nothing of the Windows layout appears on this system.
        QVERIFY(!tree_.exists("home/AppData"));
    }

    void a_second_run_appends() {
        QProcessEnvironment env = environment();
        env.insert("LOCALAPPDATA", tree_.path("twice"));
        QCOMPARE(run_program(env).exit_code, 0);
        const QStringList first = lines_of(tree_.path("twice/Mervak/mervak.log"));
        QCOMPARE(run_program(env).exit_code, 0);
        const QStringList both = lines_of(tree_.path("twice/Mervak/mervak.log"));
        QCOMPARE(both.size(), 2 * first.size());
        QCOMPARE(both.mid(0, first.size()), first);
        QVERIFY(DISPLAY_LINE.match(both[first.size()]).hasMatch());
    }

    void an_unwritable_log_leaves_the_console() {
        tree_.write("plain-file", "x");
        QProcessEnvironment env = environment();
        env.insert("LOCALAPPDATA", tree_.path("plain-file"));
        const Outcome o = run_program(env);
        QCOMPARE(o.exit_code, 0);
        QCOMPARE(o.out, QString("Mervak 1.0.0\n"));
        const QString expected = "__main__ - WARNING - Cannot write the log file " +
                                 tree_.path("plain-file/Mervak/mervak.log") +
                                 ", logging to the console only: [Errno 20] Not a directory";
        QVERIFY2(o.err.contains(expected), qPrintable(o.err));
        // Start-up goes on, on the console.
        QVERIFY(o.err.contains("Display: devicePixelRatio=1.500, ui scale=1.25"));
    }
};

QTEST_GUILESS_MAIN(TestMain)
#include "test_main.moc"
