// Where Mervak keeps what it writes for one user.

#include "platform/path_rules.h"
#include "platform/user_folders.h"
#include "support/fixtures.h"

#include <QTest>

#include <optional>

using namespace mervak;
using namespace mervak::test;

namespace {

// Sets (or, for none, unsets) an environment variable until destroyed.
class ScopedVariable {
public:
    // The value goes to the process's environment at once. Only the pointer to the name is kept,
    // so the name has to outlive the object, as a string literal does.
    ScopedVariable(const char* name, const std::optional<QString>& value) : name_(name) {
        // qgetenv gives an empty array for an unset variable as for an empty one, so being set is
        // asked separately; otherwise an unset variable would come back as an empty one.
        if (qEnvironmentVariableIsSet(name)) {
            old_ = qgetenv(name);
        }
        if (value) {
            qputenv(name, value->toUtf8());
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (old_) {
            qputenv(name_, *old_);
        } else {
            qunsetenv(name_);
        }
    }

private:
    // Not a copy: the destructor reads the name through this pointer.
    const char* name_;
    std::optional<QByteArray> old_;
};

} // namespace

// Each row sets the five variables both lookups may depend on, asks for the two folders and
// compares them with paths in a temporary tree, so the user's real folders play no part.
class TestUserFolders : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void folders_data() {
        // The marker is needed because an empty cell already means something else: a variable that
        // is set but empty.
        QTest::addColumn<QString>("windows_value"); // "<unset>" for none
        QTest::addColumn<QString>("xdg_value");
        QTest::addColumn<QString>("data");  // below the test's tree
        QTest::addColumn<QString>("state"); // below the test's tree
        QTest::newRow("nothing set: XDG defaults below home") << "<unset>"
                                                              << "<unset>"
                                                              << "home/.local/share/Mervak"
                                                              << "home/.local/state/Mervak";
        QTest::newRow("empty Windows variables count as unset") << ""
                                                                << "<unset>"
                                                                << "home/.local/share/Mervak"
                                                                << "home/.local/state/Mervak";
        QTest::newRow("XDG folders") << "<unset>"
                                     << "xdg"
                                     << "xdg/data/Mervak"
                                     << "xdg/state/Mervak";
        QTest::newRow("a relative XDG folder is ignored") << "<unset>"
                                                          << "relative"
                                                          << "home/.local/share/Mervak"
                                                          << "home/.local/state/Mervak";
        // With both families set, the Windows pair decides and the XDG values are passed over.
        QTest::newRow("Windows variables win") << "win"
                                               << "xdg"
                                               << "win/roaming/Mervak"
                                               << "win/local/Mervak";
    }
    void folders() {
        QFETCH(QString, windows_value);
        QFETCH(QString, xdg_value);
        QFETCH(QString, data);
        QFETCH(QString, state);
        TempTree t;
        // Turns a cell into a variable's value: "xdg" with leaf "data" gives <tree>/xdg/data,
        // "<unset>" gives none, and an empty cell gives an empty value.
        auto value = [&](const QString& kind, const QString& leaf) -> std::optional<QString> {
            if (kind == u"<unset>") {
                return std::nullopt;
            }
            // Left without the tree in front, or it would be absolute and the row would test
            // nothing.
            if (kind == u"relative") {
                return QString("relative/") + leaf;
            }
            return kind.isEmpty() ? QString() : t.path(kind + u'/' + leaf);
        };
        // All five are in place before the first question and are put back in reverse order when
        // the row ends. The home folder is named but never made.
        ScopedVariable home("HOME", t.path("home"));
        ScopedVariable appdata("APPDATA", value(windows_value, "roaming"));
        ScopedVariable local("LOCALAPPDATA", value(windows_value, "local"));
        ScopedVariable xdg_data("XDG_DATA_HOME", value(xdg_value, "data"));
        ScopedVariable xdg_state("XDG_STATE_HOME", value(xdg_value, "state"));
        QCOMPARE(from_native_path(platform::user_data_folder()), t.path(data));
        QCOMPARE(from_native_path(platform::user_state_folder()), t.path(state));
        QVERIFY(!t.exists("home")); // answering creates nothing
    }
};

QTEST_GUILESS_MAIN(TestUserFolders)
#include "test_user_folders.moc"
