#include "platform/user_folders.h"

#include <QHash>
#include <QTest>

using namespace mervak;
using namespace mervak::platform;

Q_DECLARE_METATYPE(mervak::PathStyle)

class TestUserFolders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void local_folder_rule_data() {
        QTest::addColumn<PathStyle>("style");
        QTest::addColumn<QString>("local");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("expected");
        const PathStyle win = PathStyle::Windows;
        const PathStyle posix = PathStyle::Posix;
        QTest::newRow("windows: variable") << win << "D:\\Data\\Local"
                                           << ""
                                           << "C:\\Users\\ana"
                                           << "D:\\Data\\Local";
        QTest::newRow("windows: unset") << win << ""
                                        << ""
                                        << "C:\\Users\\ana"
                                        << "C:\\Users\\ana\\AppData\\Local";
        QTest::newRow("windows: state folder means nothing") << win << ""
                                                             << "/srv/state"
                                                             << "C:\\Users\\ana"
                                                             << "C:\\Users\\ana\\AppData\\Local";
        QTest::newRow("posix: variable wins") << posix << "/tmp/local"
                                              << "/srv/state"
                                              << "/home/ana"
                                              << "/tmp/local";
        QTest::newRow("posix: state folder") << posix << ""
                                             << "/srv/state"
                                             << "/home/ana"
                                             << "/srv/state";
        QTest::newRow("posix: relative state folder ignored") << posix << ""
                                                              << "state"
                                                              << "/home/ana"
                                                              << "/home/ana/.local/state";
        QTest::newRow("posix: nothing set") << posix << ""
                                            << ""
                                            << "/home/ana"
                                            << "/home/ana/.local/state";
        QTest::newRow("posix: root home") << posix << ""
                                          << ""
                                          << "/"
                                          << "/.local/state";
    }
    void local_folder_rule() {
        QFETCH(PathStyle, style);
        QFETCH(QString, local);
        QFETCH(QString, state);
        QFETCH(QString, home);
        QFETCH(QString, expected);
        const QHash<QString, QString> env{{"LOCALAPPDATA", local}, {"XDG_STATE_HOME", state}};
        const auto lookup = [&env](const char* name) {
            return env.value(QString::fromLatin1(name));
        };
        QCOMPARE(local_app_data_dir_for(lookup, home, style), expected);
    }

    void live_environment_is_read_at_every_call() {
        const QByteArray saved_local = qgetenv("LOCALAPPDATA");
        const QByteArray saved_state = qgetenv("XDG_STATE_HOME");
        qputenv("LOCALAPPDATA", "/tmp/one");
        QCOMPARE(local_app_data_dir(), QString("/tmp/one"));
        qputenv("LOCALAPPDATA", "/tmp/two");
        QCOMPARE(local_app_data_dir(), QString("/tmp/two"));
        // Set but empty counts as unset.
        qputenv("LOCALAPPDATA", "");
        qputenv("XDG_STATE_HOME", "/tmp/state");
        QCOMPARE(local_app_data_dir(), QString("/tmp/state"));
        qputenv("LOCALAPPDATA", saved_local);
        qputenv("XDG_STATE_HOME", saved_state);
    }
};

QTEST_GUILESS_MAIN(TestUserFolders)
#include "test_user_folders.moc"
