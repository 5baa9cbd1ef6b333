#include "platform/installer_launch.h"
#include "platform/path_rules.h"
#include "support/fixtures.h"

#include <QFile>
#include <QTest>

#include <sys/stat.h>

using namespace mervak;
using namespace mervak::test;

namespace {

// PATH holds only `dir` while alive.
class PathSandbox {
public:
    // The initialiser saves the old PATH before the body overwrites it; the destructor puts it
    // back even when a failed check returns early.
    explicit PathSandbox(const QString& dir) : saved_(qgetenv("PATH")) {
        qputenv("PATH", dir.toUtf8());
    }
    ~PathSandbox() { qputenv("PATH", saved_); }

private:
    QByteArray saved_;
};

} // namespace

class TestInstallerLaunch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void the_desktop_opener_is_handed_the_file() {
        TempTree t;
        const QString installer = t.write("Mervak 2.0 Setup.exe", "MZ");
        const QString record = t.path("opened.txt");
        // Records the argument count and the first argument. The spaces in the installer's name
        // would raise the count above 1 if the path were split.
        const QString opener =
            t.write("bin/xdg-open",
                    ("#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + record + "'\n").toUtf8());
        QVERIFY(
            QFile::setPermissions(opener, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        PathSandbox path(t.path("bin"));
        platform::ShellLauncher& shell = platform::native_shell_launcher();
        QVERIFY(shell.available());
        std::error_code ec;
        QVERIFY(shell.open_file(to_native_path(installer), ec));
        // The shell creates the record empty before printf fills it, so existence alone is not
        // enough to wait for.
        QTRY_VERIFY(QFile::exists(record) && QFile(record).size() > 0);
        QTRY_COMPARE(t.read("opened.txt"), ("1|" + installer).toUtf8());
    }

    void without_an_opener_nothing_can_be_started() {
        TempTree t;
        // This folder is never created, so no opener can be found there.
        PathSandbox path(t.path("empty"));
        platform::ShellLauncher& shell = platform::native_shell_launcher();
        QVERIFY(!shell.available());
        std::error_code ec;
        QVERIFY(!shell.open_file(to_native_path(t.write("a.exe", "MZ")), ec));
        QVERIFY(ec);
    }

    void a_held_file_reads_its_bytes() {
        TempTree t;
        platform::HeldFile held(to_native_path(t.write("a.exe", "0123456789")));
        // Ten bytes through a buffer of four come as 4, 4, 2, then 0 at the end.
        char buffer[4];
        QCOMPARE(held.read(buffer, 4), size_t(4));
        QCOMPARE(QByteArray(buffer, 4), QByteArray("0123"));
        QCOMPARE(held.read(buffer, 4), size_t(4));
        QCOMPARE(held.read(buffer, 4), size_t(2));
        QCOMPARE(held.read(buffer, 4), size_t(0));
    }

    void only_a_regular_file_is_held_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link") << "link";
        QTest::newRow("folder") << "folder";
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("missing") << "missing";
    }
    void only_a_regular_file_is_held() {
        QFETCH(QString, kind);
        TempTree t;
        const QString p = t.path("x.exe");
        if (kind == QLatin1String("link")) {
            // The target is a regular file, so the refusal must come from the link itself.
            t.symlink(t.write("real.exe", "MZ"), "x.exe");
        } else if (kind == QLatin1String("folder")) {
            t.mkdir("x.exe");
        } else if (kind == QLatin1String("pipe")) {
            QCOMPARE(::mkfifo(p.toUtf8().constData(), 0600), 0); // must not block the open
        }
        QVERIFY_THROWS_EXCEPTION(OsError, platform::HeldFile{to_native_path(p)});
    }
};

QTEST_GUILESS_MAIN(TestInstallerLaunch)
#include "test_installer_launch.moc"
