// The multi-folder picker on real folders: what it returns and in which order,
// typed-path navigation and its warnings, the expand arrows (answered off the
// window thread), and the start folder it remembers between openings, centred
// once the model has sorted its folder.

#include "file_organizer/multi_directory_picker.h"
#include "gui/screen_geometry.h"
#include "gui/session_state.h"
#include "gui/settings.h"
#include "gui/theme/scale.h"
#include "utils/executor.h"

#include "support/fixtures.h"
#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <memory>

using namespace mervak;
using namespace mervak::test;

namespace {

// A picker on screen without a modal loop of its own, so that the only modal
// the answerer ever sees is a warning.
std::unique_ptr<MultiDirectoryPicker>
open_picker(int crowded_entries = FolderOnlyModel::CROWDED_ENTRIES) {
    auto picker = std::make_unique<MultiDirectoryPicker>();
    picker->model()->set_crowded_entries(crowded_entries);
    picker->setWindowModality(Qt::NonModal);
    picker->show();
    QCoreApplication::processEvents(); // the start-up reveal's 0 ms turn
    return picker;
}

QModelIndex index_of(MultiDirectoryPicker& picker, const QString& path) {
    return picker.model()->index(path);
}

void choose(MultiDirectoryPicker& picker, const QStringList& paths) {
    for (const QString& p : paths) {
        picker.tree()->selectionModel()->select(index_of(picker, p), QItemSelectionModel::Select |
                                                                         QItemSelectionModel::Rows);
    }
}

// Opens `path` in the tree, as a click on its arrow does once it is in view.
void open_folder(MultiDirectoryPicker& picker, const QString& path) {
    const QModelIndex index = index_of(picker, path);
    picker.tree()->scrollTo(index);
    picker.tree()->expand(index);
}

void press_return(QWidget* w, Qt::KeyboardModifiers keys = Qt::NoModifier,
                  Qt::Key key = Qt::Key_Return) {
    QTest::keyClick(w, key, keys);
}

// The rows of `folder` are in the model's sorted order (by name), all `count`.
bool sorted_below(MultiDirectoryPicker& picker, const QString& folder, int count) {
    FolderOnlyModel* model = picker.model();
    const QModelIndex parent = model->index(folder);
    if (model->rowCount(parent) != count) {
        return false;
    }
    QStringList names;
    for (int row = 0; row < count; ++row) {
        names << model->fileName(model->index(row, 0, parent));
    }
    return std::is_sorted(names.begin(), names.end());
}

// The names of the rows below `folder`, in the model's order.
QStringList row_names(MultiDirectoryPicker& picker, const QString& folder) {
    FolderOnlyModel* model = picker.model();
    const QModelIndex parent = model->index(folder);
    QStringList names;
    for (int row = 0; row < model->rowCount(parent); ++row) {
        names << model->fileName(model->index(row, 0, parent));
    }
    return names;
}

// The current row stands in the middle of the tree's viewport, as a reveal
// leaves it (within half a row), and nothing moves the view to find out.
bool current_is_centred(QTreeView* tree) {
    const QRect row = tree->visualRect(tree->currentIndex());
    if (row.isEmpty()) {
        return false;
    }
    return std::abs(row.center().y() - tree->viewport()->height() / 2) <= row.height() / 2 + 1;
}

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

} // namespace

class TestMultiDirectoryPicker : public QObject {
    Q_OBJECT
    // The crowded mark the tests use, and the files that make "Camera" crowded.
    static constexpr int CROWDED = 5;
    SettingsSandbox settings_;
    TempTree tree_;
    QString photos_, year_, music_, file_, hidden_only_, hidden_;
    // Twins with the same subfolders: "Camera" holds more files than the tests'
    // crowded mark, "Album" fewer.
    QString camera_, album_;
    QStringList twin_subfolders_;

private Q_SLOTS:
    void initTestCase() {
        start_like_the_program();
        photos_ = tree_.mkdir(QStringLiteral("Photos"));
        year_ = tree_.mkdir(QStringLiteral("Photos/2024"));
        music_ = tree_.mkdir(QStringLiteral("Music"));
        file_ = tree_.write(QStringLiteral("Music/track.flac"), "x");
        hidden_only_ = tree_.mkdir(QStringLiteral("Config"));
        hidden_ = tree_.mkdir(QStringLiteral("Config/.cache"));
        // A leading tilde must stay literal even where it would name a folder.
        qputenv("HOME", tree_.root().toUtf8());
        camera_ = tree_.mkdir(QStringLiteral("Camera"));
        album_ = tree_.mkdir(QStringLiteral("Album"));
        twin_subfolders_ = {QStringLiteral("x"),
                            QStringLiteral("d10"),
                            QStringLiteral("D1"),
                            QStringLiteral("d9"),
                            QString::fromUtf8("\xC3\x89"
                                              "dition"),
                            QStringLiteral("b")};
        for (const QString& twin : {QStringLiteral("Camera"), QStringLiteral("Album")}) {
            for (const QString& name : twin_subfolders_) {
                tree_.mkdir(twin + u'/' + name);
            }
            tree_.mkdir(twin + QStringLiteral("/.h"));
            tree_.mkdir(twin + QStringLiteral("/.g"));
        }
        for (int i = 0; i < CROWDED; ++i) {
            tree_.write(QStringLiteral("Camera/IMG_%1.jpg").arg(i), "x");
        }
        tree_.write(QStringLiteral("Album/cover.jpg"), "x");
    }

    void init() {
        settings().remove(QString::fromLatin1(PICKER_START_KEY));
        settings().sync();
    }

    void summary_counts_with_grouped_digits_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << qint64(0) << QStringLiteral("No folders chosen");
        QTest::newRow("one") << qint64(1) << QStringLiteral("1 folder chosen");
        QTest::newRow("two") << qint64(2) << QStringLiteral("2 folders chosen");
        QTest::newRow("grouped") << qint64(1234) << QStringLiteral("1,234 folders chosen");
        QTest::newRow("millions") << qint64(1234567) << QStringLiteral("1,234,567 folders chosen");
    }

    void summary_counts_with_grouped_digits() {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QCOMPARE(selection_summary(count), text);
    }

    void a_new_picker_has_nothing_chosen_and_the_tree_focused() {
        auto picker = open_picker();
        QCOMPARE(picker->windowTitle(), QStringLiteral("Add Folders"));
        QCOMPARE(picker->width(), px(640));
        QCOMPARE(picker->summary_label()->text(), QStringLiteral("No folders chosen"));
        QCOMPARE(picker->summary_label()->objectName(), QStringLiteral("dialogFooterNote"));
        QVERIFY(!picker->add_button()->isEnabled());
        QCOMPARE(picker->add_button()->text(), QStringLiteral("Add"));
        QTRY_COMPARE(QApplication::focusWidget(), picker->tree());
        QCOMPARE(picker->tree()->objectName(), QStringLiteral("folderTree"));
        QCOMPARE(picker->path_input()->placeholderText(),
                 QStringLiteral("Paste or type a folder path"));
        // The top level is the computer's roots: on Linux the one root folder.
        const QModelIndex root = picker->tree()->rootIndex();
        QCOMPARE(picker->model()->rowCount(root), 1);
        QCOMPARE(picker->model()->filePath(picker->model()->index(0, 0, root)),
                 QStringLiteral("/"));
        QVERIFY(picker->tree()->minimumHeight() >= px(400));
    }

    void a_short_screen_takes_height_from_the_tree_not_the_footer_data() {
        QTest::addColumn<double>("zoom");
        QTest::newRow("1.0") << 1.0;
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("2.0") << 2.0;
    }

    void a_short_screen_takes_height_from_the_tree_not_the_footer() {
        QFETCH(double, zoom);
        theme_at_zoom(zoom);
        auto picker = open_picker();
        const int available = available_screen_geometry(picker.get()).height();
        const auto footer_clear = [&] {
            QCoreApplication::processEvents(); // the layout's pass
            if (picker->height() > available) {
                return false;
            }
            const int tree_bottom =
                picker->tree()->mapTo(picker.get(), QPoint(0, picker->tree()->height())).y();
            for (QWidget* footer : {static_cast<QWidget*>(picker->add_button()),
                                    static_cast<QWidget*>(picker->summary_label())}) {
                if (footer->mapTo(picker.get(), QPoint(0, 0)).y() < tree_bottom ||
                    footer->mapTo(picker.get(), QPoint(0, footer->height())).y() >
                        picker->height()) {
                    return false;
                }
            }
            return true;
        };
        QVERIFY(footer_clear());
        apply_scale(picker.get()); // a later zoom pass keeps the tree's share
        QVERIFY(footer_clear());
        if (picker->tree()->minimumHeight() < px(400)) { // the screen was too short
            // As tall as its content, which fills the screen to within the one
            // design pixel the tree's minimum is rounded to.
            QVERIFY2(picker->height() <= available && picker->height() > available - px(1),
                     qPrintable(QString::number(picker->height())));
        }
        theme_at_zoom(1.0);
    }

    void chosen_folders_come_in_code_point_order_with_nesting_kept() {
        const QString upper_b = tree_.mkdir(QStringLiteral("Order/B"));
        const QString lower_a = tree_.mkdir(QStringLiteral("Order/a"));
        // U+FF21 sorts before U+1F600 by code point, after it by UTF-16 unit.
        const QString fullwidth = tree_.mkdir(QString::fromUtf8("Order/\xEF\xBC\xA1"));
        const QString emoji = tree_.mkdir(QString::fromUtf8("Order/\xF0\x9F\x98\x80"));
        auto picker = open_picker();
        choose(*picker, {emoji, year_, lower_a, fullwidth, photos_, upper_b});
        QCOMPARE(picker->selected_directories(),
                 (QStringList{upper_b, lower_a, fullwidth, emoji, photos_, year_}));
        QCOMPARE(picker->summary_label()->text(), QStringLiteral("6 folders chosen"));
        QVERIFY(picker->add_button()->isEnabled());
    }

    void a_folder_shows_an_arrow_only_over_folders_it_would_show() {
        auto picker = open_picker();
        FolderOnlyModel* model = picker->model();
        QTRY_VERIFY(model->hasChildren(index_of(*picker, photos_)));
        QTRY_VERIFY(!model->hasChildren(index_of(*picker, year_)));        // empty
        QTRY_VERIFY(!model->hasChildren(index_of(*picker, music_)));       // a file only
        QTRY_VERIFY(!model->hasChildren(index_of(*picker, hidden_only_))); // a dot-folder only
        QTRY_COMPARE(model->arrows_pending(), 0);
    }

    void the_arrow_question_is_answered_off_the_window_thread() {
        const QString leaf = tree_.mkdir(QStringLiteral("Arrows/leaf"));
        auto picker = open_picker();
        FolderOnlyModel* model = picker->model();
        const QModelIndex index = index_of(*picker, leaf);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        // The call lists nothing: the folder keeps its arrow until the probe,
        // on its own thread, has found it empty.
        QVERIFY(model->hasChildren(index));
        QVERIFY(model->arrows_pending() >= 1);
        QTRY_VERIFY(!model->hasChildren(index));
        QTRY_COMPARE(model->arrows_pending(), 0);
        // The view is told, so the arrow it drew goes.
        QVERIFY(std::any_of(changed.begin(), changed.end(), [&](const QList<QVariant>& args) {
            return args.at(0).toModelIndex() == index;
        }));
        // Answered once: asking again looks at nothing.
        QVERIFY(!model->hasChildren(index));
        QCOMPARE(model->arrows_pending(), 0);
    }

    void typing_a_folder_selects_exactly_it() {
        auto picker = open_picker();
        choose(*picker, {photos_, music_});
        QCOMPARE(picker->summary_label()->text(), QStringLiteral("2 folders chosen"));
        QTest::keyClicks(picker->path_input(), QStringLiteral("  ") + year_);
        QTRY_COMPARE(picker->selected_directories(), QStringList{year_});
        QCOMPARE(picker->summary_label()->text(), QStringLiteral("1 folder chosen"));
        QVERIFY(picker->add_button()->isEnabled());
        // A text on its way to a folder name changes nothing and says nothing.
        picker->path_input()->setText(year_ + QStringLiteral("/nope"));
        QTRY_VERIFY(!picker->checking_path());
        QCOMPARE(picker->selected_directories(), QStringList{year_});
    }

    void typing_is_looked_at_off_the_window_thread() {
        auto picker = open_picker();
        // Nothing is known when the text has just changed: the lookup is under way.
        picker->path_input()->setText(music_);
        QVERIFY(picker->checking_path());
        QVERIFY(picker->selected_directories().isEmpty());
        QTRY_COMPARE(picker->selected_directories(), QStringList{music_});
        QVERIFY(!picker->checking_path());
        // Only the latest text counts: an answer for an older one changes nothing.
        picker->path_input()->setText(photos_);
        picker->path_input()->setText(year_);
        QTRY_VERIFY(!picker->checking_path());
        QCOMPARE(picker->selected_directories(), QStringList{year_});
    }

    void return_in_the_path_field_goes_there_or_warns_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("title"); // empty: no warning
        QTest::addColumn<QString>("heading");
        const int none = Qt::NoModifier;
        const QString not_found = QStringLiteral("Folder not found");
        const QString no_folder = QStringLiteral("That folder does not exist.");
        const QString not_a_folder = QStringLiteral("Not a Folder");
        const QString a_file = QStringLiteral("That path names a file, not a folder.");
        QTest::newRow("a folder") << QStringLiteral("{P}") << none << int(Qt::Key_Return)
                                  << QString() << QString();
        QTest::newRow("a folder, Shift and keypad Enter")
            << QStringLiteral(" {P} ") << int(Qt::ShiftModifier) << int(Qt::Key_Enter) << QString()
            << QString();
        QTest::newRow("white space only")
            << QStringLiteral("   ") << none << int(Qt::Key_Return) << QString() << QString();
        QTest::newRow("a file says it is no folder")
            << QStringLiteral("{F}") << none << int(Qt::Key_Return) << not_a_folder << a_file;
        QTest::newRow("a file, with Shift") << QStringLiteral("{F}") << int(Qt::ShiftModifier)
                                            << int(Qt::Key_Return) << not_a_folder << a_file;
        QTest::newRow("a missing folder")
            << QStringLiteral("{P}/gone") << none << int(Qt::Key_Return) << not_found << no_folder;
        QTest::newRow("a leading tilde is not expanded")
            << QStringLiteral("~/Photos") << none << int(Qt::Key_Return) << not_found << no_folder;
        QTest::newRow("quotation marks are not removed")
            << QStringLiteral("\"{P}\"") << none << int(Qt::Key_Return) << not_found << no_folder;
        QTest::newRow("markup stays text")
            << QStringLiteral("<b>x</b>") << none << int(Qt::Key_Return) << not_found << no_folder;
    }

    void return_in_the_path_field_goes_there_or_warns() {
        QFETCH(QString, typed);
        QFETCH(int, modifiers);
        QFETCH(int, key);
        QFETCH(QString, title);
        QFETCH(QString, heading);
        const bool warns = !title.isEmpty();
        typed.replace(QStringLiteral("{P}"), photos_).replace(QStringLiteral("{F}"), file_);
        Qt::TextFormat body_format = Qt::AutoText;
        ModalAnswerer answerer(ModalAnswerer::with(
            [&](QWidget* warning) {
                for (QLabel* label : warning->findChildren<QLabel*>()) {
                    if (label->text() == typed.trimmed()) {
                        body_format = label->textFormat();
                    }
                }
            },
            ModalAnswerer::click(QStringLiteral("OK"))));
        auto picker = open_picker();
        QSignalSpy accepted(picker.get(), &QDialog::accepted);
        picker->path_input()->setFocus();
        picker->path_input()->setText(typed);
        choose(*picker, {music_}); // chosen before Return: the default button must not fire
        press_return(picker->path_input(), Qt::KeyboardModifiers(modifiers), Qt::Key(key));
        QTRY_VERIFY(!picker->checking_path());
        QVERIFY(picker->isVisible());
        QCOMPARE(accepted.count(), 0);
        QCOMPARE(picker->path_input()->text(), typed); // the field keeps its text
        if (warns) {
            QTRY_COMPARE(answerer.count(), 1);
            QCOMPARE(answerer.last().title, title);
            QVERIFY(answerer.last().contains(heading));
            QVERIFY(answerer.last().texts.contains(typed.trimmed()));
            QCOMPARE(body_format, Qt::PlainText);
            QCOMPARE(answerer.last().parent.data(), picker.get());
            QCOMPARE(picker->selected_directories(), QStringList{music_});
        } else {
            QCoreApplication::processEvents();
            QCOMPARE(answerer.count(), 0);
            if (!typed.trimmed().isEmpty()) {
                QCOMPARE(picker->selected_directories(), QStringList{photos_});
                QCOMPARE(QApplication::focusWidget(), picker->tree());
            }
        }
    }

    void a_typed_hidden_folder_is_shown_not_refused() {
        ModalAnswerer answerer;
        auto picker = open_picker();
        picker->path_input()->setText(hidden_);
        press_return(picker->path_input());
        QTRY_COMPARE(picker->selected_directories(), QStringList{hidden_});
        QVERIFY(!picker->checking_path());
        QCoreApplication::processEvents();
        QCOMPARE(answerer.count(), 0);
        QTRY_VERIFY(picker->model()->hasChildren(index_of(*picker, hidden_only_)));
        QTRY_COMPARE(picker->model()->arrows_pending(), 0);
        QVERIFY(picker->model()->hasChildren(index_of(*picker, hidden_only_)));
    }

    void a_tilde_path_is_refused_even_where_a_folder_bears_that_name() {
        // A folder literally named "~" below the working folder, as a copy to
        // "~/out" once made: the picker never takes "~/" for it.
        const QString here = tree_.mkdir(QStringLiteral("Here"));
        const QString literal = tree_.mkdir(QStringLiteral("Here/~/Photos"));
        WorkingFolder working(here);
        ModalAnswerer answerer(ModalAnswerer::click(QStringLiteral("OK")));
        auto picker = open_picker();
        choose(*picker, {music_});
        for (const QString& typed :
             {QStringLiteral("~/"), QStringLiteral("~/Photos"), QStringLiteral("~")}) {
            picker->path_input()->setText(typed);
            QTRY_VERIFY(!picker->checking_path());
            QCoreApplication::processEvents();
            QCOMPARE(picker->selected_directories(), QStringList{music_});
            press_return(picker->path_input());
            QTRY_VERIFY(!picker->checking_path());
            QTRY_VERIFY(answerer.count() > 0 && answerer.last().texts.contains(typed));
            QCOMPARE(answerer.last().title, QStringLiteral("Folder not found"));
            QCOMPARE(picker->selected_directories(), QStringList{music_});
        }
        QCOMPARE(answerer.count(), 3);
        Q_UNUSED(literal);
    }

    // ------------------------------------------------------ crowded folders

    void a_crowded_folder_shows_its_subfolders_as_the_model_shows_its_twins() {
        auto picker = open_picker(CROWDED);
        FolderOnlyModel* model = picker->model();
        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        open_folder(*picker, camera_);
        QTRY_VERIFY(loaded.contains(QVariantList{camera_}));
        QVERIFY(model->listed_by_probe(camera_));
        // Every subfolder, no file and no dot-folder, in order once it is told.
        const QStringList names = row_names(*picker, camera_);
        QStringList sorted_names = names;
        QStringList sorted_made = twin_subfolders_;
        sorted_names.sort();
        sorted_made.sort();
        QCOMPARE(sorted_names, sorted_made);
        // Asked again, it is not handed to the plain model: that one lists in
        // the order asked, and the twin's listing below is told first.
        model->fetchMore(model->index(camera_));
        // The plain model lists the twin with few files, in the same order (the
        // locale's, by name) once it has sorted it.
        open_folder(*picker, album_);
        QTRY_VERIFY(loaded.contains(QVariantList{album_}));
        QVERIFY(!model->listed_by_probe(album_));
        QTRY_COMPARE(row_names(*picker, album_), names);
        QCOMPARE(loaded.count(QVariantList{camera_}), 1);
    }

    // Where no thread can be started to look into folders, every question is
    // answered at once without looking: an arrow stays and none is left
    // pending, an opened folder is listed by the plain model, a typed folder
    // selects nothing, and Return says it could not be checked; the picker
    // never waits for an answer that cannot come.
    void without_a_thread_every_question_is_answered_unchecked() {
        set_thread_starts_refused_for_testing(true);
        const auto allowed = qScopeGuard([] { set_thread_starts_refused_for_testing(false); });
        ModalAnswerer answerer(ModalAnswerer::click(QStringLiteral("OK")));
        auto picker = open_picker(CROWDED);
        FolderOnlyModel* model = picker->model();
        QVERIFY(model->hasChildren(index_of(*picker, year_)));
        QTRY_COMPARE(model->arrows_pending(), 0);
        QVERIFY(model->hasChildren(index_of(*picker, year_))); // unlooked at, it keeps its arrow

        QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
        open_folder(*picker, camera_);
        QTRY_VERIFY(loaded.contains(QVariantList{camera_}));
        QTRY_COMPARE(model->listings_pending(), 0);
        QVERIFY(!model->listed_by_probe(camera_));
        QStringList names = row_names(*picker, camera_);
        QStringList made = twin_subfolders_;
        names.sort();
        made.sort();
        QCOMPARE(names, made);

        picker->path_input()->setText(photos_);
        QTRY_VERIFY(!picker->checking_path());
        QVERIFY(picker->selected_directories().isEmpty());
        QCOMPARE(answerer.count(), 0);
        picker->path_input()->setFocus();
        press_return(picker->path_input());
        QTRY_VERIFY(!picker->checking_path());
        QTRY_COMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().title, QStringLiteral("Folder cannot be checked"));
        QVERIFY(answerer.last().contains(QStringLiteral("That folder could not be checked.")));
        QVERIFY(answerer.last().texts.contains(photos_));
        QVERIFY(picker->isVisible());
        QVERIFY(picker->selected_directories().isEmpty());
    }

    void a_crowded_folder_with_many_subfolders_gets_them_all_in_order() {
        constexpr int COUNT = 450; // more than one turn's share
        // Made in the reverse of their order, beside a twin with few files.
        for (int i = COUNT - 1; i >= 0; --i) {
            tree_.mkdir(QStringLiteral("Roll/s%1").arg(i));
            tree_.mkdir(QStringLiteral("Reel/s%1").arg(i));
        }
        for (int i = 0; i < CROWDED; ++i) {
            tree_.write(QStringLiteral("Roll/f%1.jpg").arg(i), "x");
        }
        const QString roll = tree_.path(QStringLiteral("Roll"));
        const QString reel = tree_.path(QStringLiteral("Reel"));
        auto picker = open_picker(CROWDED);
        FolderOnlyModel* model = picker->model();
        QList<int> rows_when_loaded;
        QStringList names_when_loaded;
        connect(model, &QFileSystemModel::directoryLoaded, this, [&](const QString& path) {
            if (path == roll) {
                rows_when_loaded << model->rowCount(model->index(path));
                names_when_loaded = row_names(*picker, roll);
            }
        });
        open_folder(*picker, roll);
        // Told once, when the last of them is in, and in order then.
        QTRY_COMPARE(rows_when_loaded, QList<int>{COUNT});
        QVERIFY(model->listed_by_probe(roll));
        open_folder(*picker, reel);
        QTRY_COMPARE(row_names(*picker, reel), names_when_loaded);
        QVERIFY(!model->listed_by_probe(reel));
    }

    void a_typed_path_in_a_crowded_folder_is_chosen_and_sorted_in() {
        const QString x = camera_ + QStringLiteral("/x");
        auto picker = open_picker(CROWDED);
        picker->path_input()->setFocus();
        picker->path_input()->setText(x);
        press_return(picker->path_input());
        QTRY_COMPARE(picker->selected_directories(), QStringList{x});
        QTRY_COMPARE(QApplication::focusWidget(), picker->tree());
        QTRY_VERIFY(picker->model()->listed_by_probe(camera_));
        QTRY_COMPARE(picker->model()->listings_pending(), 0);
        // The typed folder's row came first; it stands in its place now, still
        // chosen, as in the plain model's twin (whose listing sorts them all).
        const QStringList names = row_names(*picker, camera_);
        open_folder(*picker, album_);
        QTRY_COMPARE(row_names(*picker, album_), names);
        QCOMPARE(picker->selected_directories(), QStringList{x});
        QCOMPARE(picker->model()->filePath(picker->tree()->currentIndex()), x);
    }

    void a_typed_hidden_folder_in_a_crowded_folder_brings_its_hidden_siblings() {
        const QString dot = camera_ + QStringLiteral("/.h");
        auto picker = open_picker(CROWDED);
        open_folder(*picker, camera_);
        QTRY_VERIFY(picker->model()->listed_by_probe(camera_));
        QTRY_COMPARE(picker->model()->listings_pending(), 0);
        QCOMPARE(row_names(*picker, camera_).size(), twin_subfolders_.size());
        picker->path_input()->setText(dot);
        press_return(picker->path_input());
        QTRY_COMPARE(picker->selected_directories(), QStringList{dot});
        // Listed again: the other dot-folder, not typed, comes too.
        QTRY_VERIFY(row_names(*picker, camera_).contains(QStringLiteral(".g")));
        QTRY_COMPARE(picker->model()->listings_pending(), 0);
        QVERIFY(picker->model()->listed_by_probe(camera_));
        const QStringList names = row_names(*picker, camera_);
        QCOMPARE(names.size(), twin_subfolders_.size() + 2);
        // As the plain model orders its twin with hidden folders shown.
        open_folder(*picker, album_);
        QTRY_COMPARE(row_names(*picker, album_), names);
    }

    void a_start_folder_in_a_crowded_folder_is_revealed_until_it_is_listed() {
        const QString d9 = camera_ + QStringLiteral("/d9");
        save_picker_start_folder(d9);
        auto picker = open_picker(CROWDED);
        QTRY_COMPARE(picker->model()->filePath(picker->tree()->currentIndex()), d9);
        // Ended by the crowded folder's own listing, as by the model's.
        QTRY_VERIFY(!picker->revealing());
        QVERIFY(picker->model()->listed_by_probe(camera_));
        QCOMPARE(row_names(*picker, camera_).size(), twin_subfolders_.size());
        QVERIFY(picker->tree()->selectionModel()->selectedRows().isEmpty());
    }

    // ------------------------------------------------------ the start folder

    void the_stored_folder_becomes_current_without_being_chosen() {
        save_picker_start_folder(year_);
        auto picker = open_picker();
        QTRY_COMPARE(picker->model()->filePath(picker->tree()->currentIndex()), year_);
        QVERIFY(picker->tree()->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(picker->summary_label()->text(), QStringLiteral("No folders chosen"));
        QVERIFY(!picker->add_button()->isEnabled());
        QVERIFY(picker->tree()->isExpanded(index_of(*picker, photos_)));
        // The reveal follows the loading until the folder that holds it is listed.
        QTRY_VERIFY(!picker->revealing());
    }

    void typing_while_the_start_folder_is_looked_up_keeps_both() {
        save_picker_start_folder(year_);
        auto picker = open_picker();
        picker->path_input()->setText(music_ + QStringLiteral("/track.flac")); // a file
        QTRY_VERIFY(!picker->revealing());
        QTRY_VERIFY(!picker->checking_path());
        QCOMPARE(picker->model()->filePath(picker->tree()->currentIndex()), year_);
        QVERIFY(picker->selected_directories().isEmpty());
    }

    void the_stored_folder_stays_centred_once_the_model_has_sorted() {
        // Made in the reverse of their order: the model lists them in the
        // disk's order first and sorts them afterwards.
        constexpr int COUNT = 101;
        QString middle;
        for (int i = COUNT - 1; i >= 0; --i) {
            const QString made = tree_.mkdir(QStringLiteral("Many/d%1").arg(i, 3, 10, QChar(u'0')));
            if (i == COUNT / 2) {
                middle = made;
            }
        }
        save_picker_start_folder(middle);
        auto picker = open_picker();
        QTRY_COMPARE(picker->model()->filePath(picker->tree()->currentIndex()), middle);
        QTRY_VERIFY(!picker->revealing());
        QTRY_VERIFY(sorted_below(*picker, tree_.path(QStringLiteral("Many")), COUNT));
        QTRY_VERIFY2(
            current_is_centred(picker->tree()),
            qPrintable(
                QStringLiteral("the start folder's row is at %1 in a view %2 high")
                    .arg(picker->tree()->visualRect(picker->tree()->currentIndex()).center().y())
                    .arg(picker->tree()->viewport()->height())));
        QCOMPARE(picker->model()->filePath(picker->tree()->currentIndex()), middle);
        QVERIFY(picker->tree()->selectionModel()->selectedRows().isEmpty());
        // A user who scrolls is left where they scrolled to.
        picker->tree()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        const int scrolled = picker->tree()->verticalScrollBar()->value();
        Q_EMIT picker->model()->layoutChanged();
        QCoreApplication::processEvents();
        QCOMPARE(picker->tree()->verticalScrollBar()->value(), scrolled);
    }

    void the_start_folder_is_not_looked_up_when_unusable_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("two slashes before a real folder") << QStringLiteral("/{P}");
        QTest::newRow("two backslashes") << QStringLiteral("\\\\server\\share");
        QTest::newRow("a folder that is gone") << QStringLiteral("{P}/gone");
    }

    void the_start_folder_is_not_looked_up_when_unusable() {
        QFETCH(QString, stored);
        stored.replace(QStringLiteral("{P}"), photos_);
        save_picker_start_folder(stored);
        ModalAnswerer answerer;
        auto picker = open_picker(); // a reveal would have begun in its first turn
        QTRY_VERIFY(!picker->revealing());
        QCoreApplication::processEvents();
        QVERIFY(!picker->tree()->isExpanded(index_of(*picker, tree_.root())));
        const QString current = picker->model()->filePath(picker->tree()->currentIndex());
        QVERIFY(current != photos_);
        QCOMPARE(answerer.count(), 0);
    }

    void a_press_on_the_tree_ends_the_reveal() {
        save_picker_start_folder(year_);
        auto picker = open_picker();
        QTRY_COMPARE(picker->model()->filePath(picker->tree()->currentIndex()), year_);
        const QModelIndex music = index_of(*picker, music_);
        picker->tree()->scrollTo(music);
        const QPoint at = picker->tree()->visualRect(music).center();
        QTest::mouseClick(picker->tree()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QVERIFY(!picker->revealing());
        QCOMPARE(picker->tree()->currentIndex(), music);
        // A later listing, even the start folder's own parent, moves nothing now.
        Q_EMIT picker->model()->directoryLoaded(photos_);
        QCOMPARE(picker->tree()->currentIndex(), music);
    }

    void a_root_start_folder_ends_the_reveal_at_once() {
        save_picker_start_folder(QStringLiteral("/"));
        auto picker = open_picker();
        QTRY_VERIFY(!picker->revealing()); // ended by the first reveal, once looked up
        QCOMPARE(picker->model()->filePath(picker->tree()->currentIndex()), QStringLiteral("/"));
    }

    // ---------------------------------------------------------- the answers

    void add_returns_the_choice_and_remembers_where_it_was_made() {
        ModalAnswerer answerer(ModalAnswerer::with(
            [&](QWidget* dialog) {
                auto* picker = static_cast<MultiDirectoryPicker*>(dialog);
                choose(*picker, {music_, year_});
                picker->tree()->selectionModel()->setCurrentIndex(index_of(*picker, year_),
                                                                  QItemSelectionModel::NoUpdate);
            },
            ModalAnswerer::click(QStringLiteral("Add"))));
        QCOMPARE(choose_multiple_directories(), (QStringList{music_, year_}));
        QCOMPARE(saved_picker_start_folder(), std::optional<QString>(year_));
    }

    void add_remembers_the_first_choice_when_the_current_row_is_not_chosen() {
        ModalAnswerer answerer(ModalAnswerer::with(
            [&](QWidget* dialog) {
                auto* picker = static_cast<MultiDirectoryPicker*>(dialog);
                choose(*picker, {year_, music_, photos_});
                // Ctrl-click on a chosen row: current, but no longer chosen.
                picker->tree()->selectionModel()->setCurrentIndex(index_of(*picker, photos_),
                                                                  QItemSelectionModel::Deselect |
                                                                      QItemSelectionModel::Rows);
            },
            ModalAnswerer::click(QStringLiteral("Add"))));
        QCOMPARE(choose_multiple_directories(), (QStringList{music_, year_}));
        QCOMPARE(saved_picker_start_folder(), std::optional<QString>(music_));
    }

    void return_in_the_tree_presses_add() {
        ModalAnswerer answerer(ModalAnswerer::with(
            [&](QWidget* dialog) {
                auto* picker = static_cast<MultiDirectoryPicker*>(dialog);
                choose(*picker, {photos_});
                picker->tree()->setFocus();
            },
            [](QWidget* dialog) {
                QTest::keyClick(static_cast<MultiDirectoryPicker*>(dialog)->tree(), Qt::Key_Return);
            }));
        QCOMPARE(choose_multiple_directories(), QStringList{photos_});
    }

    void cancel_and_escape_return_nothing_and_remember_nothing_data() {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Escape") << true;
    }

    void cancel_and_escape_return_nothing_and_remember_nothing() {
        QFETCH(bool, escape);
        save_picker_start_folder(music_);
        ModalAnswerer answerer(ModalAnswerer::with(
            [&](QWidget* dialog) {
                choose(*static_cast<MultiDirectoryPicker*>(dialog), {photos_});
            },
            escape ? ModalAnswerer::key(Qt::Key_Escape)
                   : ModalAnswerer::click(QStringLiteral("Cancel"))));
        QVERIFY(choose_multiple_directories().isEmpty());
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(saved_picker_start_folder(), std::optional<QString>(music_));
    }

    void renders() {
        for_each_zoom([this](double zoom) {
            save_picker_start_folder(year_);
            MultiDirectoryPicker picker;
            picker.setWindowModality(Qt::NonModal);
            picker.show();
            QTRY_VERIFY(!picker.revealing());
            choose(picker, {photos_, music_});
            picker.path_input()->setFocus();
            save_render(&picker, QStringLiteral("folder_picker"), zoom);
        });
    }
};

QTEST_MAIN(TestMultiDirectoryPicker)
#include "test_multi_directory_picker.moc"
