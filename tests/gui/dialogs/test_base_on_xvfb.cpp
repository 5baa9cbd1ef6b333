// The dialog frame on a real X server with no window manager, as scripts/screens
// runs the program: every dialog, both choosers included, opens as tall as its
// content, the X window as tall as the dialog, and a chooser's sets list ends
// above the footer's buttons. Run by tests/support/run_on_xvfb.

#include "gui/dialogs/base.h"
#include "gui/screen_geometry.h"
#include "gui/widgets/internal_duplicates_dialog.h"
#include "gui/widgets/select_copy_files_dialog.h"

#include "support/gui/duplicate_sets.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace mervak;
using mervak::test::file_info;

namespace {

DuplicateSets sets_of_two(int count) {
    DuplicateSets sets;
    for (int i = 0; i < count; ++i) {
        sets[QStringLiteral("h%1").arg(i)] = {
            file_info(QStringLiteral("/demo/music/Tom&Jerry/theme %1.mp3").arg(i)),
            file_info(QStringLiteral("/demo/music/theme %1.mp3").arg(i))};
    }
    return sets;
}

// The dialog of one row, built as the program builds it: a child of a panel in
// a frameless main window.
std::unique_ptr<MervakDialog> make_dialog(const QString& kind, QWidget* parent) {
    if (kind == QStringLiteral("move one")) {
        return std::make_unique<InternalDuplicatesDialog>(
            sets_of_two(1), parent,
            InternalDuplicatesOptions{.between_directories = true, .skip_summary = {}});
    }
    if (kind == QStringLiteral("move many")) {
        return std::make_unique<InternalDuplicatesDialog>(
            sets_of_two(12), parent,
            InternalDuplicatesOptions{.between_directories = false,
                                      .skip_summary = QStringLiteral("Skipped 2 hidden files.")});
    }
    if (kind == QStringLiteral("copy one")) {
        return std::make_unique<SelectCopyFilesDialog>(sets_of_two(1), parent);
    }
    auto dialog = std::make_unique<MervakDialog>(QStringLiteral("Wrapped"), parent);
    dialog->add_heading(QStringLiteral("A heading"));
    dialog->add_text(QStringLiteral("A body text that wraps over several lines. ").repeated(8));
    dialog->add_ghost_button(QStringLiteral("Cancel"));
    dialog->add_primary_button(QStringLiteral("OK"));
    return dialog;
}

} // namespace

class TestBaseOnXvfb : public QObject {
    Q_OBJECT
    QWidget window_;
    QWidget* panel_ = nullptr;

private Q_SLOTS:
    void initTestCase() {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
            QSKIP("needs a real X server: run through tests/support/run_on_xvfb");
        }
        test::start_like_the_program();
        window_.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        window_.resize(1100, 1000);
        panel_ = new QWidget(&window_);
        panel_->setGeometry(0, 80, 1100, 900);
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
    }

    void every_dialog_opens_as_tall_as_its_content_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<double>("zoom");
        for (double zoom : {1.0, 1.5}) {
            for (const char* kind : {"wrapped text", "move one", "move many", "copy one"}) {
                QTest::addRow("%s, zoom %.1f", kind, zoom) << QString::fromLatin1(kind) << zoom;
            }
        }
    }
    void every_dialog_opens_as_tall_as_its_content() {
        QFETCH(QString, kind);
        QFETCH(double, zoom);
        test::theme_at_zoom(zoom);
        const auto back_to_one = qScopeGuard([] { test::theme_at_zoom(1.0); });
        std::unique_ptr<MervakDialog> dialog = make_dialog(kind, panel_);
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        // The server has answered every request made before the window showed.
        QCoreApplication::processEvents();
        const int opened = dialog->height();
        QCOMPARE(dialog->windowHandle()->geometry().height(), opened);

        // Once every posted layout event has run, the layouts know the content.
        QCoreApplication::processEvents();
        const int content = dialog->heightForWidth(dialog->width());
        QCOMPARE(opened, std::min(content, available_screen_geometry(dialog.get()).height()));
        QCOMPARE(dialog->height(), opened);

        if (auto* list = dialog->findChild<QScrollArea*>(QStringLiteral("setsScroll"))) {
            auto* primary = dialog->findChild<QPushButton*>(QStringLiteral("dialogPrimary"));
            const int list_bottom = list->mapTo(dialog.get(), QPoint(0, list->height())).y();
            QVERIFY2(list_bottom < primary->mapTo(dialog.get(), QPoint(0, 0)).y(),
                     qPrintable(QStringLiteral("the list ends at %1").arg(list_bottom)));
        }
    }
};

int main(int argc, char** argv) {
    mervak::test::SettingsSandbox sandbox;
    QApplication app(argc, argv);
    TestBaseOnXvfb test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_base_on_xvfb.moc"
