// The single-folder fields whose text becomes a run's folder (the copy tab's
// Copy To, the storage tab's path): a typed "~…" or a path that is not a full
// path is refused with a warning before anything is made, read or started.

#include "gui/panels/analyze_storage_panel.h"
#include "gui/panels/copy_unique_files_panel.h"
#include "gui/widgets/directory_drop.h"
#include "gui/widgets/directory_selector.h"
#include "gui/widgets/primary_button.h"

#include "gui/widgets/inline_progress.h"
#include "support/fixtures.h"

#include "support/gui/host_window.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace mervak;
using mervak::test::ModalAnswerer;

namespace {

// The working folder for as long as it is alive.
class WorkingFolder {
public:
    explicit WorkingFolder(const QString& path) : old_(QDir::currentPath()) {
        QDir::setCurrent(path);
    }
    ~WorkingFolder() { QDir::setCurrent(old_); }

private:
    QString old_;
};

void add_typed_rows() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("heading");
    const QString tilde =
        QStringLiteral("A path that starts with \"~\" is not read as your home folder.");
    const QString not_full = QStringLiteral("The path is not a full path.");
    QTest::newRow("~/out") << QStringLiteral("~/out") << tilde;
    QTest::newRow("~ alone") << QStringLiteral("~") << tilde;
    QTest::newRow("relative") << QStringLiteral("out") << not_full;
    QTest::newRow("dot") << QStringLiteral("./out") << not_full;
}

void check_warning(const ModalAnswerer& answers, const QString& typed, const QString& heading) {
    QCOMPARE(answers.count(), 1);
    QCOMPARE(answers.last().title, QStringLiteral("Full path needed"));
    QVERIFY(answers.last().contains(heading));
    QVERIFY(answers.last().contains(
        typed +
        QStringLiteral("\n\nType the folder\u2019s full path, or choose it with Browse\u2026")));
}

} // namespace

class TestTypedFolderFields : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }

    void copy_to_refuses_a_path_that_is_not_full_data() { add_typed_rows(); }
    void copy_to_refuses_a_path_that_is_not_full() {
        QFETCH(QString, typed);
        QFETCH(QString, heading);
        test::TempTree t;
        t.write(QStringLiteral("src/a.txt"), "A");
        t.mkdir(QStringLiteral("ref"));
        const QString here = t.mkdir(QStringLiteral("here"));
        WorkingFolder working(here);
        test::HostWindow window;
        auto* tab = window.add_tab(new CopyUniqueFilesPanel, QStringLiteral("Copy Unique Files"));
        tab->source_selector()->set_directories({t.path(QStringLiteral("src"))});
        tab->dest_selector()->set_directories({t.path(QStringLiteral("ref"))});
        tab->output_path()->setText(QStringLiteral("  ") + typed);
        // Every question answered yes: only the refusal keeps the run from starting.
        ModalAnswerer answers(ModalAnswerer::accept());
        QTest::mouseClick(tab->copy_button(), Qt::LeftButton);
        check_warning(answers, typed, heading);
        QVERIFY(!tab->run().under_way());
        QVERIFY(tab->worker() == nullptr);
        QVERIFY(tab->log_lines().isEmpty());
        // Nothing was made under the working folder, "~" least of all.
        QVERIFY(
            QDir(here).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
        QCOMPARE(tab->output_path()->text(), QStringLiteral("  ") + typed);
    }

    void the_storage_path_refuses_a_path_that_is_not_full_data() { add_typed_rows(); }
    void the_storage_path_refuses_a_path_that_is_not_full() {
        QFETCH(QString, typed);
        QFETCH(QString, heading);
        test::TempTree t;
        const QString here = t.mkdir(QStringLiteral("here"));
        // A folder of that very name exists: it is still not what a user meant.
        t.mkdir(QStringLiteral("here/") + QString(typed).remove(QStringLiteral("./")));
        WorkingFolder working(here);
        test::HostWindow window;
        auto* tab =
            window.add_tab(new AnalyzeStoragePanel, QStringLiteral("Analyze Storage Usage"));
        tab->path_input()->setText(typed);
        ModalAnswerer answers(ModalAnswerer::accept());
        QTest::mouseClick(tab->analyze_button(), Qt::LeftButton);
        check_warning(answers, typed, heading);
        QVERIFY(!tab->run().under_way());
        QVERIFY(tab->worker() == nullptr);
    }

    void a_full_path_passes_and_says_nothing() {
        test::TempTree t;
        ModalAnswerer answers;
        QVERIFY(typed_folder_is_usable(nullptr, t.root()));
        QVERIFY(typed_folder_is_usable(nullptr, QStringLiteral("/")));
        QCOMPARE(answers.count(), 0);
    }
};

QTEST_MAIN(TestTypedFolderFields)
#include "test_typed_folder_fields.moc"
