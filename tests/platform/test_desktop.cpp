// Handing links to the desktop: the installed handler sees exactly the text it
// was given, the system's handler starts the desktop's opener without a shell
// (a stand-in opener on PATH records its arguments), and an empty target opens
// nothing.

#include "platform/desktop.h"

#include "support/fixtures.h"

#include <QFile>
#include <QTest>

#include <string>
#include <vector>

using namespace mervak;

class TestDesktop : public QObject {
    Q_OBJECT
    QByteArray saved_path_;

    // A stand-in "xdg-open" that writes each argument on its own line.
    QString install_recording_opener(test::TempTree& tree) {
        const QString out = tree.path(QStringLiteral("opened.txt"));
        const QString script = tree.write(
            QStringLiteral("bin/xdg-open"),
            QStringLiteral(
                "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '%1.part'\nmv '%1.part' '%1'\n")
                .arg(out)
                .toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("PATH", tree.path(QStringLiteral("bin")).toUtf8() + ':' + saved_path_);
        return out;
    }

private Q_SLOTS:
    void initTestCase() { saved_path_ = qgetenv("PATH"); }
    void cleanup() {
        qputenv("PATH", saved_path_);
        platform::replace_link_handler({});
    }

    void an_installed_handler_sees_the_text_and_answers() {
        std::vector<std::string> seen;
        const platform::LinkHandler previous =
            platform::replace_link_handler([&seen](const std::string& target) {
                seen.push_back(target);
                return target.rfind("https:", 0) == 0;
            });
        QVERIFY(!previous); // the system's was in use
        QVERIFY(platform::open_link("https://mervak.example/privacy"));
        QVERIFY(!platform::open_link("mailto:support@mervak.example"));
        QCOMPARE(seen.size(), std::size_t(2));
        QCOMPARE(QString::fromStdString(seen[1]), QStringLiteral("mailto:support@mervak.example"));

        QVERIFY(platform::replace_link_handler({})); // gives the test's back
    }

    void the_system_handler_passes_one_whole_argument_without_a_shell() {
        test::TempTree tree;
        const QString out = install_recording_opener(tree);
        // Quotes, a semicolon and "$(…)" would do harm through a shell.
        const std::string target = "/tmp/a b'; touch \"$(echo pwned)\"";
        QVERIFY(platform::open_link(target));
        QTRY_VERIFY(QFile::exists(out));
        QFile file(out);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = file.readAll().split('\n');
        QCOMPARE(lines.value(0), QByteArray("1"));
        QCOMPARE(lines.value(1), QByteArray::fromStdString(target));
        QVERIFY(!tree.exists(QStringLiteral("pwned")));
    }

    void without_an_opener_nothing_is_opened() {
        test::TempTree tree;
        tree.mkdir(QStringLiteral("empty-bin"));
        qputenv("PATH", tree.path(QStringLiteral("empty-bin")).toUtf8());
        QVERIFY(!platform::system_open_link("https://mervak.example"));
        QVERIFY(!platform::system_open_link(""));
    }
};

QTEST_GUILESS_MAIN(TestDesktop)
#include "test_desktop.moc"
