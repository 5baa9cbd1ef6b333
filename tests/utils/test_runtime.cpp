// Before any header: runtime.h reads an unset MERVAK_PACKAGED as a build that is
// not packaged, which would hide a build that forgot to pass the option on.
#ifdef MERVAK_PACKAGED
constexpr bool PACKAGED_SET_BY_THE_BUILD = true;
#else
constexpr bool PACKAGED_SET_BY_THE_BUILD = false;
#endif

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

    // Known when building: the build's MERVAK_PACKAGED option, usable where a
    // constant is needed. The test is told the option's value by CMake itself.
    void packaged_or_not_is_the_builds_option() {
        QVERIFY(PACKAGED_SET_BY_THE_BUILD);
        constexpr bool frozen = is_frozen();
        QCOMPARE(frozen, MERVAK_CONFIGURED_PACKAGED != 0);
    }

    void base_dir_ignores_the_current_folder() {
        FakeFileSystem fake;
        fake.executable_override = platform::path("/opt/Apps/Tool/tool");
        QCOMPARE(app_base_dir(), QString("/opt/Apps/Tool"));
    }

    void version_constants() {
        QCOMPARE(QString(VERSION), QString("1.0.0"));
        // The build takes its version from version.h: the two never differ.
        QCOMPARE(QString(VERSION), QString(MERVAK_PROJECT_VERSION));
        QCOMPARE(QString(SUPPORT_UNTIL), QString("2031-09"));
    }
};

QTEST_GUILESS_MAIN(TestRuntime)
#include "test_runtime.moc"
