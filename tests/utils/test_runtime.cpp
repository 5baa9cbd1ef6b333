#include "support/fixtures.h"
#include "utils/runtime.h"
#include "version.h"

#include <QCoreApplication>
#include <QTest>

using namespace mervak;
using namespace mervak::test;

class TestRuntime : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void base_dir_is_the_executables_folder() {
        QCOMPARE(app_base_dir(), QCoreApplication::applicationDirPath());
    }

    // Known when building: the option of the build, usable where a constant is needed.
    void packaged_or_not_is_a_build_constant() {
        constexpr bool frozen = is_frozen();
        QCOMPARE(frozen, MERVAK_PACKAGED != 0);
    }

    void base_dir_ignores_the_current_folder() {
        FakeFileSystem fake;
        fake.executable_override = platform::path("/opt/Apps/Tool/tool");
        QCOMPARE(app_base_dir(), QString("/opt/Apps/Tool"));
    }

    void version_constants() {
        QCOMPARE(QString(VERSION), QString("1.0.0"));
        QCOMPARE(QString(SUPPORT_UNTIL), QString("2031-09"));
    }
};

QTEST_GUILESS_MAIN(TestRuntime)
#include "test_runtime.moc"
