// The copy chooser: one copy chosen per set from the start, choices by rule and by
// folder, and what each way out of the dialog hands back.

#include "gui/dialogs/select_copy_files_dialog.h"
#include "gui/screen_geometry.h"
#include "gui/settings.h"

#include "support/gui/chooser_checks.h"
#include "support/gui/duplicate_sets.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace mervak;
using mervak::test::choose_folder;
using mervak::test::click_copy;
using mervak::test::close_by_title_bar;
using mervak::test::file_info;
using mervak::test::folder_entries;
using mervak::test::menu_entry;
using mervak::test::ModalAnswerer;
using mervak::test::ticks;

namespace {

// Inserted out of fingerprint order: the map's own order is what counts.
DuplicateSets three_sets() {
    DuplicateSets sets;
    sets[QStringLiteral("ff01")] = {file_info("/src/b/photo.jpg", 5.0),
                                    file_info("/src/B/photo.jpg", 9.0)};
    sets[QStringLiteral("0a02")] = {file_info("/src/a/doc.txt", 1.0),
                                    file_info("/src/b/doc.txt", 2.0),
                                    file_info("/src/b/x/doc.txt", 3.0)};
    sets[QStringLiteral("7c03")] = {file_info("/src/c/old.bin", std::nullopt),
                                    file_info("/src/a/old.bin", std::nullopt)};
    return sets;
}

// The chosen path of every set, in map order, as the radio buttons show it.
QStringList chosen(const SelectCopyFilesDialog& dialog) {
    QStringList out;
    const DuplicateSetsModel& model = *dialog.sets_model();
    for (int set = 0; set < model.set_count(); ++set) {
        for (int copy = 0; copy < model.copies(set).size(); ++copy) {
            const QModelIndex index = model.copy_index(set, copy);
            if (index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked) {
                out << index.data(DuplicateSetsModel::PATH_ROLE).toString();
            }
        }
    }
    return out;
}

} // namespace

class TestSelectCopyFilesDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { set_ui_scale(1.0); }

    void a_rule_before_the_copies_are_in_order_chooses_in_every_set() {
        // Equal times: the oldest rule's tie goes to the first copy in display order.
        DuplicateSets sets;
        for (int i = 0; i < 3000; ++i) {
            sets[QStringLiteral("h%1").arg(i)] = {file_info(QStringLiteral("/q/%1").arg(i, 5)),
                                                  file_info(QStringLiteral("/p/%1").arg(i, 5))};
        }
        SelectCopyFilesDialog dialog(sets);
        dialog.show();
        QVERIFY(!dialog.sets_model()->in_order());
        dialog.choose_in_every_set(KeepRule::OLDEST);
        QStringList expected;
        for (int i = 0; i < 3000; ++i) {
            expected << QStringLiteral("/p/%1").arg(i, 5);
        }
        QCOMPARE(dialog.chosen_paths(), expected);
    }

    void the_first_copy_in_code_point_order_is_chosen() {
        SelectCopyFilesDialog dialog(three_sets());
        // "/src/B/…" sorts before "/src/b/…": capitals first.
        QCOMPARE(chosen(dialog),
                 (QStringList{"/src/B/photo.jpg", "/src/a/doc.txt", "/src/a/old.bin"}));
        QCOMPARE(dialog.chosen_paths(), chosen(dialog));
        QCOMPARE(dialog.sets_model()->copy_index(0, 0).data().toString(),
                 QStringLiteral("/src/B/photo.jpg"));
        QVERIFY(qobject_cast<QRadioButton*>(dialog.sets_view()->button_look()) != nullptr);
        QCOMPARE(dialog.sets_view()->button_look()->objectName(), QStringLiteral("setFile"));
    }

    void a_click_or_space_moves_the_choice_within_its_set() {
        SelectCopyFilesDialog dialog(three_sets());
        dialog.show();
        QSignalSpy changes(dialog.sets_model(), &DuplicateSetsModel::choice_changed);
        click_copy(dialog.sets_view(), 1, 2);
        QCOMPARE(chosen(dialog),
                 (QStringList{"/src/B/photo.jpg", "/src/b/x/doc.txt", "/src/a/old.bin"}));
        // The chosen copy stays chosen when clicked again: one copy is always chosen.
        click_copy(dialog.sets_view(), 1, 2);
        QCOMPARE(ticks(*dialog.sets_model(), 1), QStringLiteral("..x"));
        QCOMPARE(changes.size(), 1);
        // From the keyboard: the first copy is current, Down then Space picks the next.
        dialog.sets_view()->setFocus(Qt::TabFocusReason);
        dialog.sets_view()->setCurrentIndex(QModelIndex());
        QTest::keyClick(dialog.sets_view(), Qt::Key_Home);
        QTest::keyClick(dialog.sets_view(), Qt::Key_Down);
        QTest::keyClick(dialog.sets_view(), Qt::Key_Space);
        QCOMPARE(ticks(*dialog.sets_model(), 0), QStringLiteral(".x"));
        QCOMPARE(changes.size(), 2);
    }

    void rules_and_folders_move_the_choice_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("newest") << "Use &newest (modified)"
                                << QStringList{"/src/B/photo.jpg", "/src/b/x/doc.txt",
                                               "/src/a/old.bin"};
        // No copy of the last set is dated: its first copy is chosen.
        QTest::newRow("oldest") << "Use &oldest (modified)"
                                << QStringList{"/src/b/photo.jpg", "/src/a/doc.txt",
                                               "/src/a/old.bin"};
        QTest::newRow("shortest") << "Use &shortest path"
                                  << QStringList{"/src/B/photo.jpg", "/src/a/doc.txt",
                                                 "/src/a/old.bin"};
        // Only the sets with a copy directly in /src/b change; the last keeps its choice.
        QTest::newRow("a folder") << "/src/b"
                                  << QStringList{"/src/b/photo.jpg", "/src/b/doc.txt",
                                                 "/src/a/old.bin"};
        QTest::newRow("a folder of one set")
            << "/src/c" << QStringList{"/src/B/photo.jpg", "/src/a/doc.txt", "/src/c/old.bin"};
    }
    void rules_and_folders_move_the_choice() {
        QFETCH(QString, action);
        QFETCH(QStringList, expected);
        SelectCopyFilesDialog dialog(three_sets());
        // A folder is chosen in the folder list, a rule from its entry.
        if (QAction* chosen_action = menu_entry(dialog.keep_rules_button->menu(), action)) {
            chosen_action->trigger();
        } else {
            QVERIFY(choose_folder(dialog.keep_rules_button->menu(), action));
        }
        QCOMPARE(chosen(dialog), expected);
    }

    void ampersands_show_as_written_and_choose_nothing() {
        DuplicateSets sets;
        sets[QStringLiteral("a1")] = {file_info("/src/R&&D/a.txt"),
                                      file_info("/src/Tom&Jerry/a.txt")};
        SelectCopyFilesDialog dialog(sets);
        dialog.show();
        QCoreApplication::processEvents();
        const QFontMetrics metrics(dialog.sets_view()->button_look()->font());
        QCOMPARE(
            DuplicateSetsView::button_text(QStringLiteral("/src/Tom&Jerry/a.txt"), metrics, 10000),
            QStringLiteral("/src/Tom&&Jerry/a.txt"));
        // No button of the chooser answers to Alt and a letter of a name.
        for (const QAbstractButton* button : dialog.findChildren<QAbstractButton*>()) {
            QVERIFY2(QKeySequence::mnemonic(button->text()).isEmpty(), qPrintable(button->text()));
        }
        dialog.activateWindow();
        QTest::keyClick(&dialog, Qt::Key_J, Qt::AltModifier);
        QCoreApplication::processEvents();
        QCOMPARE(dialog.chosen_paths(), QStringList{"/src/R&&D/a.txt"});
        mervak::test::save_render(&dialog, QStringLiteral("select_copy_files_ampersands"), 1.0);
    }

    void the_select_menu_has_no_invert() {
        SelectCopyFilesDialog dialog(three_sets());
        QCOMPARE(dialog.keep_rules_button->accessibleName(),
                 QStringLiteral("Select: choose which copy to use in every set"));
        QStringList texts;
        for (QAction* action : dialog.keep_rules_button->menu()->actions()) {
            texts << action->text();
        }
        QCOMPARE(texts, (QStringList{"Use &newest (modified)", "Use &oldest (modified)",
                                     "Use &shortest path", "Use &copies in a folder"}));
        QVERIFY(dialog.keep_rules_button->menu()->actions().last()->menu() != nullptr);
        QTRY_COMPARE(folder_entries(dialog.keep_rules_button->menu()),
                     (QStringList{"/src/B", "/src/a", "/src/b", "/src/b/x", "/src/c"}));
    }

    void each_way_out_leaves_its_choice_data() {
        QTest::addColumn<QString>("way");
        QTest::addColumn<int>("result");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("copy, yes")
            << "yes" << int(QDialog::Accepted)
            << QStringList{"/src/B/photo.jpg", "/src/a/doc.txt", "/src/a/old.bin"};
        QTest::newRow("cancel") << "Cancel" << int(QDialog::Rejected) << QStringList{};
        QTest::newRow("close button") << "close" << int(QDialog::Rejected) << QStringList{};
        QTest::newRow("escape") << "escape" << int(QDialog::Rejected) << QStringList{};
        QTest::newRow("no, then cancel") << "no" << int(QDialog::Rejected) << QStringList{};
    }
    void each_way_out_leaves_its_choice() {
        QFETCH(QString, way);
        QFETCH(int, result);
        QFETCH(QStringList, expected);
        SelectCopyFilesDialog dialog(three_sets());
        ModalAnswerer answerer;
        const auto copy = ModalAnswerer::click(QStringLiteral("Copy Selected Files"));
        if (way == QLatin1String("yes")) {
            answerer.then(copy).then(ModalAnswerer::click(QStringLiteral("Yes")));
        } else if (way == QLatin1String("no")) {
            // "No" keeps the dialog open with its choices; "Cancel" then empties it.
            answerer.then(copy)
                .then(ModalAnswerer::click(QStringLiteral("No")))
                .then(ModalAnswerer::with(
                    [&dialog](QWidget*) {
                        QCOMPARE(chosen(dialog).first(), QStringLiteral("/src/B/photo.jpg"));
                    },
                    ModalAnswerer::click(QStringLiteral("Cancel"))));
        } else if (way == QLatin1String("close")) {
            answerer.then(close_by_title_bar);
        } else if (way == QLatin1String("escape")) {
            answerer.then([](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); });
        } else {
            answerer.then(ModalAnswerer::click(way));
        }
        QCOMPARE(dialog.exec(), result);
        QCOMPARE(dialog.get_selected_files(), expected);
        QCOMPARE(answerer.seen[0].title, QStringLiteral("Select Files to Copy"));
        QCOMPARE(answerer.seen[0].buttons.mid(answerer.seen[0].buttons.size() - 2),
                 (QStringList{"Cancel", "Copy Selected Files"}));
        if (way == QLatin1String("yes")) {
            QCOMPARE(answerer.seen[1].title, QStringLiteral("Confirm Selection"));
            QVERIFY(answerer.seen[1].contains(
                QStringLiteral("Copy 3 file(s) to the output directory?")));
            QVERIFY(answerer.seen[1].contains(
                QStringLiteral("Duplicates in the source will be skipped.")));
        }
    }

    void a_set_without_a_choice_is_named_in_a_warning() {
        // A set with no copy has nothing to choose (every other set always has one).
        DuplicateSets sets = three_sets();
        sets[QStringLiteral("0000")] = {};
        SelectCopyFilesDialog dialog(sets);
        ModalAnswerer answerer;
        answerer.then(ModalAnswerer::click(QStringLiteral("Copy Selected Files")))
            .then(ModalAnswerer::click(QStringLiteral("OK")))
            .then(close_by_title_bar);
        QCOMPARE(dialog.exec(), int(QDialog::Rejected));
        QCOMPARE(answerer.seen[1].title, QStringLiteral("No Selection"));
        QVERIFY(
            answerer.seen[1].contains(QStringLiteral("Choose one file from each duplicate set")));
        QVERIFY(dialog.get_selected_files().isEmpty());
    }

    void empty_and_unsized_copies_read_as_such() {
        DuplicateSets sets;
        sets[QStringLiteral("e3b0")] = {file_info("/s/a/empty", 1.0, 0),
                                        file_info("/s/b/empty", 1.0, 0)};
        sets[QStringLiteral("9999")] = {file_info("/s/n1", 1.0, std::nullopt), file_info("/s/n2")};
        SelectCopyFilesDialog dialog(sets);
        const DuplicateSetsModel& model = *dialog.sets_model();
        QCOMPARE(model.copy_index(0, 0).data().toString(), QStringLiteral("/s/a/empty (empty)"));
        QCOMPARE(model.copy_index(0, 0).data(DuplicateSetsModel::PATH_ROLE).toString(),
                 QStringLiteral("/s/a/empty"));
        QCOMPARE(model.copy_index(0, 1).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Full path: /s/b/empty\nSize: 0.0 B"));
        QCOMPARE(model.copy_index(1, 0).data().toString(), QStringLiteral("/s/n1"));
        QCOMPARE(model.copy_index(1, 0).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Full path: /s/n1\nSize: 0.0 B"));
        QStringList counts;
        QStringList headings;
        for (int set = 0; set < model.set_count(); ++set) {
            const QModelIndex heading = model.heading_index(set);
            headings << heading.data().toString();
            counts << model.index(heading.row() + 1).data().toString();
            QCOMPARE(heading.data(Qt::AccessibleDescriptionRole).toString(),
                     QStringLiteral("Content hash: ") + model.hash(set));
        }
        QCOMPARE(counts, (QStringList{"Select one to copy (includes empty files):",
                                      "Select one to copy:"}));
        QCOMPARE(headings,
                 (QStringList{"empty · 0.0 B · 2 files", "n1 (+1 other name) · 0.0 B · 2 files"}));
    }

    void many_sets_count_in_plain_digits() {
        DuplicateSets sets;
        for (int i = 0; i < 1234; ++i) {
            sets[QStringLiteral("h%1").arg(i)] = {file_info(QStringLiteral("/a/%1").arg(i)),
                                                  file_info(QStringLiteral("/b/%1").arg(i))};
        }
        SelectCopyFilesDialog dialog(sets);
        ModalAnswerer answerer;
        answerer.then(ModalAnswerer::click(QStringLiteral("Copy Selected Files")))
            .then(ModalAnswerer::click(QStringLiteral("Yes")));
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(answerer.seen[1].contains(
            QStringLiteral("Copy 1234 file(s) to the output directory?")));
        QCOMPARE(dialog.get_selected_files().size(), 1234);
        QCOMPARE(dialog.get_selected_files().first(), QStringLiteral("/a/0"));
    }

    void an_empty_map_asks_about_nothing() {
        SelectCopyFilesDialog dialog{DuplicateSets()};
        ModalAnswerer answerer;
        answerer.then(ModalAnswerer::click(QStringLiteral("Copy Selected Files")))
            .then(ModalAnswerer::click(QStringLiteral("Yes")));
        QCOMPARE(dialog.exec(), int(QDialog::Accepted));
        QVERIFY(
            answerer.seen[1].contains(QStringLiteral("Copy 0 file(s) to the output directory?")));
        QVERIFY(dialog.get_selected_files().isEmpty());
        QVERIFY(dialog.keep_rules_button->menu()->actions().last()->menu() != nullptr);
        QVERIFY(folder_entries(dialog.keep_rules_button->menu()).isEmpty());
    }

    // The dialog opens as tall as its content, and the list ends above the
    // footer's buttons.
    void the_dialog_holds_its_whole_content_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("set_count");
        for (double zoom : {1.0, 1.5}) {
            for (int sets : {1, 3}) {
                QTest::addRow("zoom %.1f, %d set(s)", zoom, sets) << zoom << sets;
            }
        }
    }
    void the_dialog_holds_its_whole_content() {
        QFETCH(double, zoom);
        QFETCH(int, set_count);
        const QString fault =
            mervak::test::chooser_fit_fault(zoom, set_count, [](const DuplicateSets& sets) {
                return std::make_unique<SelectCopyFilesDialog>(sets);
            });
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }

    void render_with_choices_with_every_text_whole() {
        mervak::test::render_chooser_at_every_zoom(
            QStringLiteral("select_copy_files_dialog"),
            [] {
                return std::make_unique<SelectCopyFilesDialog>(mervak::test::picture_sets(false));
            },
            [](SelectCopyFilesDialog& dialog) { dialog.choose_in_every_set(KeepRule::NEWEST); });
    }
};

int main(int argc, char** argv) {
    mervak::test::SettingsSandbox sandbox;
    QApplication app(argc, argv);
    mervak::test::start_like_the_program();
    TestSelectCopyFilesDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_select_copy_files_dialog.moc"
