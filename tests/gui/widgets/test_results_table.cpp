// The results table: which rows a filter keeps (full case folding), the order of a
// stable sort, rows followed by identity through every rearrangement, the cell
// texts, the widths that follow the zoom, and the row menu.

#include "gui/settings.h"
#include "gui/theme/scale.h"
#include "gui/widgets/results_table.h"
#include "gui/workers/compare_worker.h"
#include "platform/desktop.h"
#include "utils/executor.h"

#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <ctime>
#include <limits>
#include <memory>

using namespace mervak;
using mervak::test::ModalAnswerer;

namespace {

using Step = std::pair<int, Qt::SortOrder>;
using Steps = QList<Step>;
using Filter = std::tuple<QString, std::optional<QString>, bool>;

// Builds one record and gives it a path of location, a slash and the file name, so "/x" and
// "b.txt" give "/x/b.txt". The path is set last, from the arguments. A caller that replaces
// r.location afterwards, as both_sets_rows() does, keeps the path made from the string passed
// here.
CompareResultRow row(const QString& filename, const QString& location, const QString& found_in,
                     std::int64_t copies, std::optional<std::int64_t> size,
                     std::optional<double> modified) {
    CompareResultRow r;
    r.filename = filename;
    r.location = location;
    r.found_in = found_in;
    r.copies = copies;
    r.size = size;
    r.modified = modified;
    r.set_path(location + u'/' + filename);
    return r;
}

// Fills the comparison part through row(), assigning only to the base subobject, and then adds the
// set number. Copies are fixed at 2, the time at 1000 and the found-in text is empty, so these
// rows differ only in name, set and size.
DuplicateResultRow duplicate(const QString& filename, std::int64_t set, std::int64_t size) {
    DuplicateResultRow r;
    static_cast<CompareResultRow&>(r) =
        row(filename, QStringLiteral("/d"), QString(), 2, size, 1000.0);
    r.set = set;
    return r;
}

// Rows whose every sort column has ties, empty and missing values; the number in
// each comment is the row's place in the list (its identity in the tests).
QList<CompareResultRow> sample_rows() {
    // The expected lists in the tests below are places in this list, so adding, removing or
    // reordering a row changes what they mean. Sizes 10, 0, none, 10, 5, 0 cover a tie at the top,
    // a tie at zero and one missing value, which must stay distinct from zero.
    return {
        row("b.txt", "/x", "Both sets", 3, 10, 50.0),                                // 0
        row("Straße.txt", "/a/Docs", "Both sets", 2, 0, std::nullopt),               // 1
        row("a.txt", "/a/Strasse Archive", "First set only", 1, std::nullopt, 20.0), // 2
        row("A.txt", "/y", "Second set only", 3, 10, 50.0),                          // 3
        row("my file.txt", "/z", "Both sets, different name", 2, 5, 10.0),           // 4
        row("zeta.bin", "/z", "Could not read", 1, 0, 20.0),                         // 5
    };
}

// Rows of both sets whose locations share the other side's folders (`whole`: the
// same rows with each location one plain text, as a user reads it).
QList<CompareResultRow> both_sets_rows(bool whole) {
    const QString docs = QStringLiteral("/b/Docs | /b/x");
    const QString strasse = QString::fromUtf8("/a/Straße | /a/\xF0\x9F\x98\x80");
    // Rows 0 and 2 read the same, one held in two parts and one in a single string, so they must
    // tie. Row 3 has no second part, while row 9 has an empty one and still reads with the
    // separator at its end. Rows 6 and 7 set a character from high in the basic plane against one
    // stored as a surrogate pair.
    const QList<RowLocation> locations{
        RowLocation("/a/Docs", docs),                                // 0
        RowLocation("/a/Docs", strasse),                             // 1
        RowLocation(QString::fromUtf8("/a/Docs ↔ /b/Docs | /b/x")),  // 2 (0's text)
        RowLocation("/a/Docs"),                                      // 3
        RowLocation("/a/DOCS", docs),                                // 4
        RowLocation("/b/Docs", strasse),                             // 5
        RowLocation(QString::fromUtf8("/a/\xEF\xBD\xA1"), docs),     // 6
        RowLocation(QString::fromUtf8("/a/\xF0\x9F\x98\x80"), docs), // 7
        RowLocation("/a/Docs x"),                                    // 8
        RowLocation("/a/Docs", QString()),                           // 9
    };
    QList<CompareResultRow> rows;
    for (const RowLocation& location : locations) {
        // The row starts with only the own folder as its location, so its path is built from that
        // folder and never from the joined text. The full location is put in afterwards.
        CompareResultRow r = row("f", location.own(), "Both sets", 2, 1, 1.0);
        r.location = whole ? RowLocation(location.text()) : location;
        rows.append(r);
    }
    return rows;
}

// The places, in the list handed in, of the rows the model shows, top to bottom.
QList<int> shown(const ResultsModel& model, const QList<CompareResultRow>& given) {
    // Identifies rows by address, not by content, so two records with equal fields stay
    // distinguishable. This relies on the model sharing storage with the list it was given: the
    // caller must keep that very list and must not modify it, since a detached copy has other
    // addresses. A record not found in the list shows up as -1.
    QList<int> out;
    for (int r = 0; r < model.rowCount(); ++r) {
        const CompareResultRow* record = &model.result_at(r);
        int place = -1;
        for (int i = 0; i < given.size(); ++i) {
            if (&given.at(i) == record) {
                place = i;
            }
        }
        out << place;
    }
    return out;
}

// Reads the first six columns only. The seventh stretches to fill the view, so its width depends
// on the window and not on the zoom.
QList<int> widths(QTableView* table) {
    QList<int> out;
    for (int c = 0; c < 6; ++c) {
        out << table->columnWidth(c);
    }
    return out;
}

// The table's view on screen, holding the sample rows.
QTableView* shown_with_rows(ResultsTable& results, const QList<CompareResultRow>& given) {
    // Gives back null when the window is not exposed in time. A QVERIFY in here would leave only
    // this helper, so each caller checks the pointer itself. The fixed size leaves empty space
    // under six rows of 34 pixels, which the row menu test needs.
    results.populate_results(given);
    QTableView* view = results.table;
    view->resize(1100, 400);
    view->show();
    return QTest::qWaitForWindowExposed(view) ? view : nullptr;
}

// Two steps are needed: set_ui_scale() only stores the factor, and apply_scale() carries it to the
// widgets under root. Tests that call the first without the second rely on this difference.
void zoom_to(double zoom, QWidget* root) {
    set_ui_scale(zoom);
    apply_scale(root);
}

} // namespace

// Qt Test runs each private slot as a test, once per row of the slot with the same name and a
// _data ending where there is one. Most tests hand a list to a model or table, rearrange it, and
// compare places in that list through shown(). The class is declared in a .cpp file, so the moc
// output is included at its end.
class TestResultsTable : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The zoom is shared by the whole process and several tests change it. Qt Test calls this
    // before each test and each data row, so a test that stops early cannot pass its zoom on to
    // the next.
    void init() { set_ui_scale(1.0); }

    void an_empty_model_has_seven_columns_and_filters_to_nothing() {
        ResultsModel model;
        QAbstractItemModelTester tester(&model);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.columnCount(), 7);
        QCOMPARE(model.set_filter(QString(), std::nullopt, false), 0);
        // The spies start after the filter call, so they count the sort alone. Sorting an empty
        // model still sends one complete pair of layout signals, and a view waiting for the second
        // is not left hanging.
        QSignalSpy before(&model, &QAbstractItemModel::layoutAboutToBeChanged);
        QSignalSpy after(&model, &QAbstractItemModel::layoutChanged);
        model.sort(ResultsModel::SIZE, Qt::AscendingOrder);
        QCOMPARE(before.count(), 1);
        QCOMPARE(after.count(), 1);
        QCOMPARE(model.rowCount(), 0);
    }

    void filter_keeps_matching_rows_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QString>>("found_in");
        QTest::addColumn<bool>("hide_empty");
        QTest::addColumn<QList<int>>("expected");
        // An absent value puts no limit on the found-in text. That differs from a present string,
        // which has to match exactly.
        const std::optional<QString> any;
        QTest::newRow("empty text shows all")
            << QString() << any << false << QList<int>{0, 1, 2, 3, 4, 5};
        // Full folding: ß folds to "ss", so both forms find both spellings.
        QTest::newRow("STRASSE finds Straße and a location")
            << "STRASSE" << any << false << QList<int>{1, 2};
        QTest::newRow("ß finds strasse") << "ß" << any << false << QList<int>{1, 2};
        QTest::newRow("location only") << "archive" << any << false << QList<int>{2};
        QTest::newRow("a leading blank counts") << " file" << any << false << QList<int>{4};
        // Row 2 matches through the blank in its location and row 4 through the one in its name.
        // Rows 0, 1 and 3 have blanks only in their found-in text and stay out, so typed text is
        // looked for in names and locations alone.
        QTest::newRow("a blank alone") << " " << any << false << QList<int>{2, 4};
        QTest::newRow("no match") << "nothing" << any << false << QList<int>{};
        // Row 4 reads "Both sets, different name" and begins with the wanted text, yet it is left
        // out: the whole value is compared, not its start.
        QTest::newRow("found-in is exact")
            << QString() << std::optional<QString>("Both sets") << false << QList<int>{0, 1};
        QTest::newRow("found-in is case-sensitive")
            << QString() << std::optional<QString>("both sets") << false << QList<int>{};
        // Only a size of exactly 0 counts as empty, which drops rows 1 and 5. Row 2 has no size at
        // all and stays.
        QTest::newRow("hide empty keeps rows without a size")
            << QString() << any << true << QList<int>{0, 2, 3, 4};
        // The conditions narrow together: "TXT" leaves 0 to 4, "Both sets" leaves 0 and 1, and
        // hiding empty files removes 1.
        QTest::newRow("all three")
            << "TXT" << std::optional<QString>("Both sets") << true << QList<int>{0};
    }
    void filter_keeps_matching_rows() {
        QFETCH(QString, text);
        QFETCH(std::optional<QString>, found_in);
        QFETCH(bool, hide_empty);
        QFETCH(QList<int>, expected);
        ResultsModel model;
        const QList<CompareResultRow> given = sample_rows();
        model.set_results(given);
        // The filter call returns the number of rows left showing, while total_count() below keeps
        // counting the hidden ones too.
        QCOMPARE(model.set_filter(text, found_in, hide_empty), expected.size());
        QCOMPARE(shown(model, given), expected);
        QCOMPARE(model.total_count(), given.size());
    }

    void sort_orders_rows_stably_data() {
        QTest::addColumn<Filter>("filter");
        QTest::addColumn<Steps>("steps");
        QTest::addColumn<QList<int>>("expected");
        const Filter none{QString(), std::nullopt, false};
        const auto up = Qt::AscendingOrder;
        const auto down = Qt::DescendingOrder;
        // Folded names: a.txt and A.txt tie and keep their arrival order.
        QTest::newRow("filename folded")
            << none << Steps{{ResultsModel::FILENAME, up}} << QList<int>{2, 3, 0, 4, 1, 5};
        QTest::newRow("size: none first, then empty")
            << none << Steps{{ResultsModel::SIZE, up}} << QList<int>{2, 1, 5, 4, 0, 3};
        // Descending is not the ascending list read backwards. Ascending gives 2, 1, 5, 4, 0, 3,
        // whose reverse would start 3, 0, but rows with equal sizes keep the order they had, so 0
        // still comes before 3 and 1 before 5.
        QTest::newRow("size descending keeps ties in order")
            << none << Steps{{ResultsModel::SIZE, down}} << QList<int>{0, 3, 4, 1, 5, 2};
        QTest::newRow("modified: none first")
            << none << Steps{{ResultsModel::MODIFIED, up}} << QList<int>{1, 4, 2, 5, 0, 3};
        QTest::newRow("up then down does not reverse ties")
            << none << Steps{{ResultsModel::COPIES, up}, {ResultsModel::COPIES, down}}
            << QList<int>{0, 3, 1, 4, 2, 5};
        // A sort starts from the order already shown. Names descending give 5, 1, 4, 0, 2, 3.
        // Copies ascending then group that into 5, 2 with one copy, 1, 4 with two and 0, 3 with
        // three. Starting again from arrival order would put 2 before 5.
        QTest::newRow("second column keeps the first column's order among ties")
            << none << Steps{{ResultsModel::FILENAME, down}, {ResultsModel::COPIES, up}}
            << QList<int>{5, 2, 1, 4, 0, 3};
        // Comparison rows carry no set number, so all of them compare equal and even a descending
        // sort moves nothing.
        QTest::newRow("set on comparison rows ties everywhere")
            << none << Steps{{ResultsModel::SET, down}} << QList<int>{0, 1, 2, 3, 4, 5};
        QTest::newRow("column -1 restores arrival order and keeps the filter")
            << Filter{QStringLiteral("txt"), std::nullopt, false}
            << Steps{{ResultsModel::FILENAME, down}, {-1, up}} << QList<int>{0, 1, 2, 3, 4};
        // Folded, the texts begin "both sets", "both sets, different name", "could not read",
        // "first" and "second". The shorter text comes before the longer one that starts with it,
        // so 0 and 1 precede 4.
        QTest::newRow("found in folded")
            << none << Steps{{ResultsModel::FOUND_IN, up}} << QList<int>{0, 1, 4, 5, 2, 3};
    }
    void sort_orders_rows_stably() {
        QFETCH(Filter, filter);
        QFETCH(Steps, steps);
        QFETCH(QList<int>, expected);
        ResultsModel model;
        const QList<CompareResultRow> given = sample_rows();
        model.set_results(given);
        // The filter goes in before any sort, so the step with column -1 shows that going back to
        // arrival order does not bring hidden rows back.
        model.set_filter(std::get<0>(filter), std::get<1>(filter), std::get<2>(filter));
        for (const Step& step : steps) {
            model.sort(step.first, step.second);
        }
        QCOMPARE(shown(model, given), expected);
    }

    // The same steps asked of a model that works in the background, one after
    // another without waiting for any, end on the same rows in the same order.
    void background_steps_end_on_the_rows_of_steps_done_at_once_data() {
        // Calls the other test's data function, so both tests run the same rows and a case added
        // there is checked in the background as well.
        sort_orders_rows_stably_data();
    }
    void background_steps_end_on_the_rows_of_steps_done_at_once() {
        QFETCH(Filter, filter);
        QFETCH(Steps, steps);
        QFETCH(QList<int>, expected);
        ResultsModel model;
        // Lowering the threshold to one row sends even this list of six to the background. Without
        // it the model would do the work at once and the test would repeat the one above.
        model.set_background_rows(1);
        const QList<CompareResultRow> given = sample_rows();
        model.set_results(given);
        model.request_filter({std::get<0>(filter), std::get<1>(filter), std::get<2>(filter)});
        for (const Step& step : steps) {
            model.sort(step.first, step.second);
        }
        // Retries while running the event loop, up to a time limit. Reading the rows before the
        // model has stopped being busy could show a state between two steps.
        QTRY_VERIFY(!model.busy());
        QCOMPARE(shown(model, given), expected);
    }

    void a_filter_typed_quickly_ends_on_the_rows_typed_slowly() {
        // Ties in every column, a name that needs full folding, empty files.
        QList<CompareResultRow> given;
        // Small moduli make values repeat, so the result depends on ties being kept in order.
        // Sizes are 0 when i divides by 5, and also when it divides by 11, which gives the
        // hide-empty filter something to remove.
        for (int i = 0; i < 3000; ++i) {
            given << row(QStringLiteral("%1 photo %2.jpg")
                             .arg(i % 7 == 0 ? QStringLiteral("Straße") : QStringLiteral("IMG"))
                             .arg(i % 50),
                         QStringLiteral("/library/album %1").arg(i % 13),
                         i % 3 == 0 ? QStringLiteral("Both sets")
                                    : QStringLiteral("First set only"),
                         1 + i % 4, i % 5 == 0 ? 0 : i % 11, 1000.0 + i % 17);
        }
        ResultsModel typed_fast;
        typed_fast.set_background_rows(1);
        typed_fast.set_results(given);
        ResultsModel typed_slowly; // small enough to work everything out at once
        typed_slowly.set_results(given);
        typed_fast.sort(ResultsModel::LOCATION, Qt::DescendingOrder);
        typed_slowly.sort(ResultsModel::LOCATION, Qt::DescendingOrder);
        QSignalSpy applied(&typed_fast, &ResultsModel::filter_applied);
        const QString text = QStringLiteral("STRASSE photo 4");
        // Asks for each of the 15 prefixes in turn without returning to the event loop, so every
        // request but the last is out of date before its answer could be shown.
        for (qsizetype n = 1; n <= text.size(); ++n) {
            typed_fast.request_filter({text.left(n), std::nullopt, true});
        }
        // This sort has to be laid over the earlier one by location. File names repeat across
        // albums, so rows with equal names must come out with their locations still descending.
        // Losing or swapping a queued step would change the order even with the right rows
        // showing.
        typed_fast.sort(ResultsModel::FILENAME, Qt::AscendingOrder);
        // Shows that the steps are still under way, and so that the comparison further down is
        // between background work and work done at once.
        QVERIFY(typed_fast.busy());
        for (qsizetype n = 1; n <= text.size(); ++n) {
            typed_slowly.set_filter(text.left(n), std::nullopt, true);
        }
        typed_slowly.sort(ResultsModel::FILENAME, Qt::AscendingOrder);
        QTRY_VERIFY(!typed_fast.busy());
        // Guards the comparison that follows, since two empty lists would be equal whatever the
        // sorts did.
        QVERIFY(typed_slowly.rowCount() > 0);
        QCOMPARE(shown(typed_fast, given), shown(typed_slowly, given));
        // Filters that a later key replaced are never shown.
        QCOMPARE(applied.size(), 1);
        // The signal carries the number of rows left by the filter. It has to match the model that
        // took each prefix one by one.
        QCOMPARE(applied.last()[0].toInt(), typed_slowly.rowCount());
    }

    void a_model_gone_before_its_background_work_ends_is_told_nothing() {
        // Sorts and filters handed to the background, the model destroyed at
        // once, again and again: what comes back late goes to nobody.
        QList<CompareResultRow> given;
        // Twenty thousand rows give the background work enough to do that it can still be running
        // when the model is destroyed a few lines later.
        for (int i = 0; i < 20000; ++i) {
            given << row(QStringLiteral("photo %1.jpg").arg(i % 977),
                         QStringLiteral("/library/album %1").arg(i % 13), QString(), 1 + i % 4,
                         i % 11, 1000.0 + i % 17);
        }
        for (int round = 0; round < 10; ++round) {
            auto model = std::make_unique<ResultsModel>();
            model->set_background_rows(1);
            model->set_results(given);
            model->sort(ResultsModel::FILENAME, Qt::DescendingOrder);
            model->request_filter({QStringLiteral("photo 9"), std::nullopt, false});
            model->sort(ResultsModel::SIZE, Qt::AscendingOrder);
            // Odd rounds let the event loop run once before the model goes and even rounds do not,
            // so it is destroyed at different stages: with nothing delivered yet, or with some
            // results possibly handed over and others still to come.
            if (round % 2 == 1) {
                QCoreApplication::processEvents();
            }
            model.reset();
        }
        // The order matters. First the background work is left to finish, then the events it
        // posted are delivered. A result still aimed at a destroyed model would do its harm here,
        // not at some random point in a later test.
        wait_for_work_in_background();
        QCoreApplication::sendPostedEvents();
        ResultsModel after;
        after.set_background_rows(1);
        after.set_results(given);
        after.request_filter({QStringLiteral("photo 976.jpg"), std::nullopt, false});
        QTRY_VERIFY(!after.busy());
        // Names repeat every 977 rows, so "photo 976.jpg" belongs to i = 976 + 977 * k. With i
        // below 20000, k runs from 0 to 19, which makes 20 rows, and it shows that a fresh model
        // still works after the others were dropped.
        QCOMPARE(after.rowCount(), 20);
    }

    void new_rows_replace_work_still_under_way() {
        ResultsModel model;
        model.set_background_rows(1);
        const QList<CompareResultRow> first = sample_rows();
        model.set_results(first);
        model.sort(ResultsModel::FILENAME, Qt::AscendingOrder);
        model.request_filter({QStringLiteral("txt"), std::nullopt, false});
        QList<CompareResultRow> second{row("only.txt", "/new", "", 1, 1, 1.0),
                                       row("also.txt", "/new", "", 1, 1, 1.0)};
        // Hands over new rows while a sort and a filter of the old ones are pending. A late result
        // for six rows must not be laid over a list of two. The sort column outlives the change,
        // so "also.txt" at place 1 ends above "only.txt" at place 0. Both names contain "txt", so
        // a filter still in force hides neither.
        model.set_results(second);
        // The new rows in the order given, then sorted by the column asked for.
        QTRY_VERIFY(!model.busy());
        QCOMPARE(shown(model, second), (QList<int>{1, 0}));
        QCOMPARE(model.total_count(), 2);
    }

    void text_keys_compare_by_code_point() {
        ResultsModel model;
        // U+FFFD sorts before U+1F600 by code point (not by UTF-16 unit), é after z;
        // ß and SS fold alike and tie; long names that differ late still sort.
        const QList<CompareResultRow> given{
            row(QString::fromUtf8("\xF0\x9F\x98\x80"), "/", "", 1, 1, 1.0), // 0
            row(QString::fromUtf8("\xEF\xBF\xBD"), "/", "", 1, 1, 1.0),     // 1
            row(QString::fromUtf8("é"), "/", "", 1, 1, 1.0),                // 2
            row("z", "/", "", 1, 1, 1.0),                                   // 3
            row(QString::fromUtf8("ß"), "/", "", 1, 1, 1.0),                // 4
            row("SS", "/", "", 1, 1, 1.0),                                  // 5
            row("holiday-2019-lisbon-B.jpg", "/", "", 1, 1, 1.0),           // 6
            row("holiday-2019-lisbon-a.jpg", "/", "", 1, 1, 1.0),           // 7
            row("holiday-2019-lisbon", "/", "", 1, 1, 1.0),                 // 8
            row("ss", "/", "", 1, 1, 1.0),                                  // 9
        };
        model.set_results(given);
        model.sort(ResultsModel::FILENAME, Qt::AscendingOrder);
        // In UTF-16 the emoji begins with the unit D83D, which is below FFFD, so comparing units
        // would put 0 before 1. The bare "holiday-2019-lisbon" precedes the names that extend it.
        // Rows 7 and 6 differ only at their 21st character, where "a" comes before a folded "b",
        // although an unfolded "B" would come first.
        QCOMPARE(shown(model, given), (QList<int>{8, 7, 6, 4, 5, 9, 3, 2, 1, 0}));
        model.sort(ResultsModel::FILENAME, Qt::DescendingOrder);
        QCOMPARE(shown(model, given), (QList<int>{0, 1, 2, 3, 4, 5, 9, 6, 7, 8}));
    }

    // A location that shares the other side's folders sorts and filters as its
    // whole text does, a match across " ↔ " included.
    void shared_locations_sort_and_filter_as_their_text_data() {
        QTest::addColumn<bool>("background");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("own folder, separator and others")
            << false << "docs \u2194 /b" << QList<int>{0, 2, 4};
        // Row 9 matches because its empty second part still leaves the separator in its text, and
        // row 3 does not, having no second part. Rows 6 and 7 have a separator, but no "s" before
        // it.
        QTest::newRow("the end of the own folder")
            << false << "s \u2194" << QList<int>{0, 1, 2, 4, 5, 9};
        QTest::newRow("folded across the join") << false << "\u2194 /a/STRASSE" << QList<int>{1, 5};
        QTest::newRow("an emoji before the join")
            << false << "\U0001F600 \u2194 /b/docs" << QList<int>{7};
        QTest::newRow("inside the others") << false << "| /b/x" << QList<int>{0, 2, 4, 6, 7};
        QTest::newRow("the join and the others' first character")
            << false << "docs \u2194 /" << QList<int>{0, 1, 2, 4, 5};
        QTest::newRow("a plain folder with a blank") << false << "docs x" << QList<int>{8};
        QTest::newRow("in the background") << true << "s \u2194 /" << QList<int>{0, 1, 2, 4, 5};
    }
    void shared_locations_sort_and_filter_as_their_text() {
        QFETCH(bool, background);
        QFETCH(QString, text);
        QFETCH(QList<int>, expected);
        const QList<CompareResultRow> shared = both_sets_rows(false);
        const QList<CompareResultRow> whole = both_sets_rows(true);
        // Checks the premise first: both lists must read the same, row by row. Only then does a
        // difference in order or matches come from how the location is stored.
        for (qsizetype i = 0; i < shared.size(); ++i) {
            QCOMPARE(shared[i].location.text(), whole[i].location.text());
        }
        ResultsModel model;
        ResultsModel plain;
        if (background) {
            model.set_background_rows(1);
        }
        model.set_results(shared);
        plain.set_results(whole);
        // The model with plain texts serves as the reference, so no order is written out here.
        // Rows 0 and 2 have equal text and must tie in both directions, which comparing the parts
        // separately could break.
        for (const auto order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
            model.sort(ResultsModel::LOCATION, order);
            plain.sort(ResultsModel::LOCATION, order);
            QTRY_VERIFY(!model.busy());
            QCOMPARE(shown(model, shared), shown(plain, whole));
        }
        // Goes back to arrival order before filtering, because the expected places are listed
        // ascending and the loop has just left the rows sorted descending.
        model.sort(-1);
        plain.sort(-1);
        QTRY_VERIFY(!model.busy());
        model.request_filter({text, std::nullopt, false});
        QTRY_VERIFY(!model.busy());
        QCOMPARE(shown(model, shared), expected);
        QCOMPARE(plain.set_filter(text, std::nullopt, false), expected.size());
        QCOMPARE(shown(plain, whole), expected);
    }

    void new_rows_arrive_in_the_remembered_sort_with_nothing_selected() {
        ResultsTable results;
        QTableView* view = results.get_table_widget();
        // The accessor and the public member name the same view, so the tests may use either.
        QVERIFY(view == results.table);
        results.populate_results(sample_rows());
        view->selectRow(2);
        view->sortByColumn(ResultsModel::SIZE, Qt::DescendingOrder);
        // A second call makes a new list with equal contents at new addresses. Comparing against
        // it shows that the table holds the new records and not the ones it had before.
        const QList<CompareResultRow> fresh = sample_rows();
        results.populate_results(fresh);
        QCOMPARE(shown(*results.model, fresh), (QList<int>{0, 3, 4, 1, 5, 2}));
        // Row 2 was selected before the new rows came in. Selection follows records, and those are
        // gone, so it must not pass to whatever now stands in the same place. The sort column and
        // direction do carry over.
        QVERIFY(view->selectionModel()->selectedRows().isEmpty());
        QCOMPARE(view->horizontalHeader()->sortIndicatorSection(), ResultsModel::SIZE);
        QCOMPARE(view->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
        results.clear_results();
        QCOMPARE(results.model->rowCount(), 0);
        QCOMPARE(results.total_row_count(), 0);
    }

    void duplicate_rows_sort_by_set_and_show_it() {
        ResultsModel model;
        QList<DuplicateResultRow> given{duplicate("x", 2, 5), duplicate("y", 1, 5),
                                        duplicate("z", 2, 5), duplicate("w", 1234, 5)};
        model.set_results(given);
        // Set numbers are compared as numbers. The texts would put "1,234" before "2", whereas
        // here 1234 ends last. The two rows of set 2 keep their order, x before z.
        model.sort(ResultsModel::SET, Qt::AscendingOrder);
        QCOMPARE(model.result_at(0).filename, QStringLiteral("y"));
        QCOMPARE(model.result_at(1).filename, QStringLiteral("x"));
        QCOMPARE(model.result_at(2).filename, QStringLiteral("z"));
        // Uses at(), which never detaches. On this list, which is not const, the [] operator could
        // make a private copy of the shared storage, and the address would no longer be the
        // model's.
        QVERIFY(&model.result_at(1) == &given.at(0));
        QCOMPARE(model.set_at(3), std::optional<std::int64_t>(1234));
        QCOMPARE(model.index(3, ResultsModel::SET).data().toString(), QStringLiteral("1,234"));
    }

    void the_selection_follows_its_record() {
        ResultsTable results;
        QTableView* view = results.table;
        // Two rows with identical fields stay two rows.
        const CompareResultRow twin = row("same.txt", "/t", "Both sets", 2, 7, 5.0);
        const QList<CompareResultRow> given{twin, row("a.txt", "/t", "Both sets", 2, 9, 5.0), twin};
        results.populate_results(given);
        view->selectRow(2);
        // Puts the current cell in a column other than the first, so that the checks after the
        // sort show both its row following the record and its column staying as it was.
        view->setCurrentIndex(results.model->index(2, ResultsModel::SIZE));
        view->sortByColumn(ResultsModel::SIZE, Qt::DescendingOrder); // a.txt, twin 0, twin 2
        QCOMPARE(shown(*results.model, given), (QList<int>{1, 0, 2}));
        const QModelIndexList selected = view->selectionModel()->selectedRows();
        QCOMPARE(selected.size(), 1);
        // Comparing addresses is the only way to tell the two twins apart. Matching by fields
        // could have moved the selection to the other one without anything looking wrong.
        QVERIFY(&results.model->result_at(selected.first().row()) == &given.at(2));
        QCOMPARE(view->currentIndex().row(), 2);
        QCOMPARE(view->currentIndex().column(), ResultsModel::SIZE);

        // Hidden by a filter, it leaves the selection for good.
        QCOMPARE(results.apply_filter(QStringLiteral("a.txt"), std::nullopt, false), 1);
        QVERIFY(view->selectionModel()->selectedRows().isEmpty());
        // Brings all three rows back to show that the selection does not return with them. A
        // hidden row is dropped from the selection, not remembered for later.
        QCOMPARE(results.apply_filter(QString(), std::nullopt, false), 3);
        QVERIFY(view->selectionModel()->selectedRows().isEmpty());
    }

    void a_selection_of_many_rows_crosses_a_sort_and_a_filter_as_ranges_data() {
        QTest::addColumn<QList<int>>("selected"); // places in sample_rows(); empty: Ctrl+A
        QTest::addColumn<QList<int>>("after_sort");
        QTest::addColumn<int>("ranges_after_sort");
        QTest::addColumn<QList<int>>("after_filter"); // "txt": 5 is hidden
        QTest::addColumn<bool>("background");         // the order worked out on another thread
        // SIZE descending: 0, 3, 4, 1, 5, 2.
        QTest::newRow("every row") << QList<int>{} << QList<int>{0, 3, 4, 1, 5, 2} << 1
                                   << QList<int>{0, 3, 4, 1, 2} << false;
        // After the sort, places 0, 2 and 5 stand at rows 0, 5 and 4. Rows 4 and 5 touch and join,
        // so three single rows end as two ranges.
        QTest::newRow("rows apart")
            << QList<int>{0, 2, 5} << QList<int>{0, 5, 2} << 2 << QList<int>{0, 2} << false;
        QTest::newRow("rows that meet")
            << QList<int>{3, 4} << QList<int>{3, 4} << 1 << QList<int>{3, 4} << false;
        QTest::newRow("every row, one at a time")
            << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{0, 3, 4, 1, 5, 2} << 1
            << QList<int>{0, 3, 4, 1, 2} << false;
        // Row 5 is the one left out. The sort puts it at row 4, between the selected rows 0 to 3
        // and 5, which makes two ranges. The filter then hides that very row, so the selected
        // records stay the same.
        QTest::newRow("every row but one") << QList<int>{0, 1, 2, 3, 4} << QList<int>{0, 3, 4, 1, 2}
                                           << 2 << QList<int>{0, 3, 4, 1, 2} << false;
        QTest::newRow("every row, in the background")
            << QList<int>{} << QList<int>{0, 3, 4, 1, 5, 2} << 1 << QList<int>{0, 3, 4, 1, 2}
            << true;
        QTest::newRow("rows apart, in the background")
            << QList<int>{0, 2, 5} << QList<int>{0, 5, 2} << 2 << QList<int>{0, 2} << true;
    }
    void a_selection_of_many_rows_crosses_a_sort_and_a_filter_as_ranges() {
        QFETCH(QList<int>, selected);
        QFETCH(QList<int>, after_sort);
        QFETCH(int, ranges_after_sort);
        QFETCH(QList<int>, after_filter);
        QFETCH(bool, background);
        ResultsTable results;
        if (background) {
            results.model->set_background_rows(1);
        }
        const QList<CompareResultRow> given = sample_rows();
        QTableView* view = shown_with_rows(results, given);
        QVERIFY(view != nullptr);
        // Several rows can be selected only in a mode that allows it, and Ctrl+A goes to the
        // widget with the focus, so both are set before the key is sent.
        view->setSelectionMode(QAbstractItemView::ExtendedSelection);
        view->setFocus();
        if (selected.isEmpty()) {
            QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
        } else {
            for (int place : selected) {
                // Select without a clear adds to what is already chosen, and Rows widens the
                // single index to its whole row. Each place is therefore added by itself, and
                // joining neighbours is left to the model's handling of the sort.
                view->selectionModel()->select(results.model->index(place, 0),
                                               QItemSelectionModel::Select |
                                                   QItemSelectionModel::Rows);
            }
        }
        // The selected records, top to bottom.
        auto chosen = [&] {
            QList<int> out;
            const QList<int> order = shown(*results.model, given);
            for (int r = 0; r < results.model->rowCount(); ++r) {
                if (view->selectionModel()->isRowSelected(r, QModelIndex())) {
                    out << order.at(r);
                }
            }
            return out;
        };
        view->sortByColumn(ResultsModel::SIZE, Qt::DescendingOrder);
        QTRY_VERIFY(!results.model->busy());
        QCOMPARE(chosen(), after_sort);
        // The size of a selection is its number of ranges, not of rows. This keeps a selection of
        // all rows at one range after a sort, so its cost does not grow with the number of rows.
        QCOMPARE(view->selectionModel()->selection().size(), ranges_after_sort);
        // The sort above had to be waited for, but this call returns its count directly and the
        // rows are read straight after it, even in the background cases.
        QCOMPARE(results.apply_filter(QStringLiteral("txt"), std::nullopt, false), 5);
        QCOMPARE(chosen(), after_filter);
        QCOMPARE(results.apply_filter(QString(), std::nullopt, false), 6);
        QCOMPARE(chosen(), after_filter);
    }

    void a_selected_row_marks_the_column_labels() {
        ResultsTable results;
        QTableView* view = shown_with_rows(results, sample_rows());
        QVERIFY(view != nullptr);
        QHeaderView* header = view->horizontalHeader();
        // The header is compared as a picture, because what matters is how its labels are drawn.
        // This one, taken with nothing selected, is what the header must return to at the end.
        const QImage plain = header->grab().toImage();
        view->selectRow(1);
        QTRY_VERIFY(header->grab().toImage() != plain);
        const QImage one = header->grab().toImage();
        // The marking depends only on whether something is selected. Selecting everything must
        // give the same picture as one row, though by default Qt draws headers differently when
        // whole columns are selected.
        view->selectAll();
        QCOMPARE(header->grab().toImage(), one);
        // Never asked whether whole columns are selected: it holds no selection.
        QVERIFY(header->selectionModel() != view->selectionModel());
        QVERIFY(!header->selectionModel()->hasSelection());
        view->clearSelection();
        QTRY_COMPARE(header->grab().toImage(), plain);
    }

    void a_zoom_step_sizes_every_row_at_once() {
        ResultsTable results;
        QList<CompareResultRow> given;
        for (int i = 0; i < 5000; ++i) {
            given.append(row("f.txt", "/t", "Both sets", 2, i, 1.0));
        }
        QTableView* view = shown_with_rows(results, given);
        QVERIFY(view != nullptr);
        QSignalSpy resized(view->verticalHeader(), &QHeaderView::sectionResized);
        set_ui_scale(1.5);
        // The font change on the header is what makes the table take over the stored zoom, so
        // apply_scale() is not needed here.
        results.table->horizontalHeader()->setFont(QFont(QStringLiteral("Sans"), 17));
        QCOMPARE(resized.count(), 0);
        QCOMPARE(view->rowHeight(4999), 51);
        // At zoom 1.5 a row is 34 * 1.5 = 51 pixels high. Measuring from the first row to the last
        // shows that all rows in between have that height too, with no sectionResized signal sent
        // for any of them.
        QCOMPARE(view->rowViewportPosition(4999) - view->rowViewportPosition(0), 4999 * 51);
        view->scrollToBottom();
        QTRY_COMPARE(view->rowAt(view->viewport()->height() - 1), 4999);
    }

    void sort_and_filter_are_one_layout_change_each() {
        ResultsModel model;
        QAbstractItemModelTester tester(&model);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy before(&model, &QAbstractItemModel::layoutAboutToBeChanged);
        QSignalSpy after(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        model.set_results(sample_rows());
        // Handing over rows is a reset and nothing else. The layout signals counted further down
        // therefore belong to the filters and the sort.
        QCOMPARE(reset.count(), 1);
        QCOMPARE(before.count(), 0);
        model.set_filter(QStringLiteral("txt"), std::nullopt, false);
        model.set_filter(QStringLiteral("txt"), std::nullopt, false); // nothing changes
        model.sort(ResultsModel::COPIES, Qt::AscendingOrder);
        // Two filters and one sort make three pairs. The repeated filter counts as well, although
        // it leaves the same rows showing.
        QCOMPARE(before.count(), 3);
        QCOMPARE(after.count(), 3);
        for (const QList<QVariant>& args : after) {
            // No parent is named, so the change covers the whole table, and the hint says that
            // rows moved while columns did not.
            QVERIFY(args.at(0).value<QList<QPersistentModelIndex>>().isEmpty());
            QCOMPARE(args.at(1).value<QAbstractItemModel::LayoutChangeHint>(),
                     QAbstractItemModel::VerticalSortHint);
        }
        QCOMPARE(reset.count(), 1);
        // A filter changes the number of rows and still sends no removal or insertion. A listener
        // that counts rows from those two signals would miss it and has to use layoutChanged.
        QCOMPARE(removed.count() + inserted.count(), 0);
    }

    void cells_are_texts_of_their_column_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<CompareResultRow>("record");
        QTest::addColumn<QString>("text");
        // The size 1536 is 1.5 * 1024, so the expected "1.5 KB" shows that units step by 1024. The
        // value also has a fraction, which a format in whole units would lose.
        const CompareResultRow base = row("f.txt", "/l", "Both sets", 1200, 1536, std::nullopt);
        QTest::newRow("filename") << ResultsModel::FILENAME << base << "f.txt";
        QTest::newRow("location") << ResultsModel::LOCATION << base << "/l";
        CompareResultRow both = base;
        both.location = RowLocation("/l", "/m | /n");
        QTest::newRow("location in both sets")
            << ResultsModel::LOCATION << both << QString::fromUtf8("/l ↔ /m | /n");
        QTest::newRow("found in") << ResultsModel::FOUND_IN << base << "Both sets";
        QTest::newRow("copies grouped") << ResultsModel::COPIES << base << "1,200";
        QTest::newRow("size") << ResultsModel::SIZE << base << "1.5 KB";
        CompareResultRow empty = base;
        empty.size = 0;
        QTest::newRow("empty size") << ResultsModel::SIZE << empty << "0.0 B";
        CompareResultRow unsized = base;
        // A missing size shows as nothing, while a size of zero shows as "0.0 B". The two must
        // stay apart for the reader just as they do for the sort and the filter.
        unsized.size.reset();
        QTest::newRow("no size") << ResultsModel::SIZE << unsized << "";
        QTest::newRow("no set on a comparison row") << ResultsModel::SET << base << "";
        QTest::newRow("no time") << ResultsModel::MODIFIED << base << "";
        CompareResultRow dated = base;
        dated.modified = 0.0; // UTC+1 in winter
        QTest::newRow("epoch, local") << ResultsModel::MODIFIED << dated << "1970-01-01 01:00";
    }
    void cells_are_texts_of_their_column() {
        QFETCH(int, column);
        QFETCH(CompareResultRow, record);
        QFETCH(QString, text);
        ResultsModel model;
        // The element type is spelled out because set_results() takes lists of comparison rows and
        // lists of duplicate rows.
        model.set_results(QList<CompareResultRow>{record});
        QCOMPARE(model.index(0, column).data(Qt::DisplayRole).toString(), text);
        QVERIFY(!model.index(0, column).data(Qt::ToolTipRole).isValid());
        QVERIFY(!model.index(0, column).data(Qt::TextAlignmentRole).isValid());
        QVERIFY(!model.index(0, column).data(Qt::EditRole).isValid());
        // The full path is offered only by the cell in the name column. Code that asks another
        // cell of the row gets an invalid value, so it has to go to that column first.
        const QVariant path = model.index(0, column).data(ResultsModel::PATH_ROLE);
        if (column == ResultsModel::FILENAME) {
            QCOMPARE(path.toString(), QStringLiteral("/l/f.txt"));
        } else {
            QVERIFY(!path.isValid());
        }
        QVERIFY(!model.data(QModelIndex()).isValid());
    }

    void modified_times_read_in_local_time_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("winter, one hour east") << 0.0 << "1970-01-01 01:00";
        // 1700000039.9 is 22:13:59.9 in UTC, which is 23:13:59.9 local time. Rounding to the next
        // second would show 23:14.
        QTest::newRow("seconds dropped, not rounded") << 1700000039.9 << "2023-11-14 23:13";
        QTest::newRow("summer time of that date") << 1625140800.0 << "2021-07-01 14:00";
        // Half a second before the epoch belongs to second -1, local time 00:59:59. Cutting
        // towards zero would give second 0 and show 01:00.
        QTest::newRow("before 1970 floors") << -0.5 << "1970-01-01 00:59";
        // This value fits no integer type for time, and the NaN below has no integer value at all.
        // Converting either in C++ is undefined, so they have to be caught first, and they give an
        // empty text.
        QTest::newRow("beyond any calendar") << 1e300 << "";
        QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << "";
    }
    void modified_times_read_in_local_time() {
        QFETCH(double, seconds);
        QFETCH(QString, text);
        QCOMPARE(format_modified(seconds), text);
    }

    void headers_name_columns_and_only_set_has_a_tooltip() {
        ResultsModel model;
        QStringList labels;
        for (int c = 0; c < 7; ++c) {
            labels << model.headerData(c, Qt::Horizontal).toString();
            QCOMPARE(model.headerData(c, Qt::Horizontal, Qt::ToolTipRole).isValid(),
                     c == ResultsModel::SET);
        }
        QCOMPARE(labels, (QStringList{"FILENAME", "LOCATION", "FOUND IN", "COPIES", "SIZE", "SET",
                                      "MODIFIED"}));
        QCOMPARE(model.headerData(ResultsModel::SET, Qt::Horizontal, Qt::ToolTipRole).toString(),
                 QStringLiteral("Files with the same set number are copies of each other"));
        QVERIFY(!model.headerData(0, Qt::Vertical).isValid());
        // Without a starting direction from the model, Qt takes ascending on the first click. The
        // header click test depends on that.
        QVERIFY(!model.headerData(0, Qt::Horizontal, Qt::InitialSortOrderRole).isValid());
    }

    void first_widths_and_row_height_follow_the_zoom_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<QList<int>>("expected");
        QTest::addColumn<int>("row_height");
        QTest::newRow("1.0") << 1.0 << QList<int>{200, 290, 200, 70, 90, 90} << 34;
        QTest::newRow("1.5") << 1.5 << QList<int>{300, 435, 300, 105, 135, 135} << 51;
        // Here the row height is rounded: 34 * 0.7 is 23.8 and becomes 24. The widths come out
        // whole, such as 290 * 0.7 = 203.
        QTest::newRow("0.7") << 0.7 << QList<int>{140, 203, 140, 49, 63, 63} << 24;
    }
    void first_widths_and_row_height_follow_the_zoom() {
        QFETCH(double, zoom);
        QFETCH(QList<int>, expected);
        QFETCH(int, row_height);
        // The zoom is set before the table is built, so this checks the widths a new table starts
        // with and not how an existing one adapts.
        set_ui_scale(zoom);
        ResultsTable results;
        QCOMPARE(widths(results.table), expected);
        QCOMPARE(results.table->verticalHeader()->defaultSectionSize(), row_height);
        QCOMPARE(results.table->horizontalHeader()->sectionResizeMode(ResultsModel::MODIFIED),
                 QHeaderView::Stretch);
        QCOMPARE(results.table->horizontalHeader()->sortIndicatorSection(), -1);
        QVERIFY(results.table->isSortingEnabled());
    }

    void dragged_widths_follow_zoom_steps_in_proportion_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("dragged");
        QTest::addColumn<QList<double>>("zooms");
        QTest::addColumn<QList<int>>("expected");
        // Each step starts from the rounded width of the step before. 127 at 1.1 becomes 127 * 1.2
        // / 1.1 = 138.5 and shows as 139, and so on up to 175. One step from 115 straight to 1.5
        // would give about 172.5 instead.
        QTest::newRow("rounding carries over")
            << 1.0 << 0 << 115 << QList<double>{1.1, 1.2, 1.3, 1.4, 1.5}
            << QList<int>{127, 139, 151, 163, 175};
        // Halving 345 gives exactly 172.5, which goes to the even 172. Rounding halves upwards
        // would give 173.
        QTest::newRow("an exact half goes to even")
            << 2.0 << 1 << 345 << QList<double>{1.0} << QList<int>{172};
        QTest::newRow("there and back")
            << 1.0 << 2 << 200 << QList<double>{1.1, 1.0} << QList<int>{220, 200};
        QTest::newRow("a dragged location")
            << 1.0 << 1 << 400 << QList<double>{1.2, 1.0} << QList<int>{480, 400};
        // 1 * 0.7 / 2.0 is 0.35 and rounds to 0. A column of no width could never grow back in
        // proportion, so the result is held at 1.
        QTest::newRow("never below one pixel")
            << 2.0 << 3 << 1 << QList<double>{0.7} << QList<int>{1};
    }
    void dragged_widths_follow_zoom_steps_in_proportion() {
        QFETCH(double, start);
        QFETCH(int, column);
        QFETCH(int, dragged);
        QFETCH(QList<double>, zooms);
        QFETCH(QList<int>, expected);
        set_ui_scale(start);
        ResultsTable results;
        // The header's own floor (from its font) would hide the rule's floor of 1.
        results.table->horizontalHeader()->setMinimumSectionSize(0);
        results.table->horizontalHeader()->resizeSection(column, dragged);
        QList<int> seen;
        for (double zoom : zooms) {
            zoom_to(zoom, results.table);
            seen << results.table->columnWidth(column);
        }
        QCOMPARE(seen, expected);
    }

    void a_column_hidden_across_a_zoom_change_keeps_its_own_width() {
        ResultsTable results;
        results.table->horizontalHeader()->resizeSection(ResultsModel::SET, 80);
        // A hidden column reports a width of 0, and scaling that would lose its real width. SET is
        // shown again at 1.5 to check 80 * 1.5 = 120, while FOUND_IN stays hidden through both
        // steps and must still come back at 200.
        results.table->setColumnHidden(ResultsModel::FOUND_IN, true);
        results.table->setColumnHidden(ResultsModel::SET, true);
        zoom_to(1.5, results.table);
        results.table->setColumnHidden(ResultsModel::SET, false);
        QCOMPARE(results.table->columnWidth(ResultsModel::SET), 120);
        zoom_to(1.0, results.table);
        results.table->setColumnHidden(ResultsModel::FOUND_IN, false);
        QCOMPARE(results.table->columnWidth(ResultsModel::FOUND_IN), 200);
        QCOMPARE(results.table->columnWidth(ResultsModel::SET), 80);
    }

    void only_a_header_font_change_rescales() {
        ResultsTable results;
        results.table->horizontalHeader()->resizeSection(ResultsModel::LOCATION, 333);
        // Neither 333 nor 99 is a value the table would choose itself, so any rescaling in between
        // would overwrite the 99 and be noticed.
        results.table->verticalHeader()->setDefaultSectionSize(99);
        // The zoom is stored, but only the header's new font carries it to the table.
        set_ui_scale(1.5);
        results.setFont(QFont(QStringLiteral("Sans"), 21));
        results.table->viewport()->setFont(QFont(QStringLiteral("Sans"), 23));
        QCOMPARE(results.table->columnWidth(ResultsModel::LOCATION), 333);
        QCOMPARE(results.table->verticalHeader()->defaultSectionSize(), 99);
        // Goes back to the zoom the table last took over, so the ratio is 1 when the header font
        // changes. With 1.5 still stored, 333 would grow to about 500.
        set_ui_scale(1.0);
        // Same zoom, other font: the widths stay, the row height comes back.
        results.table->horizontalHeader()->setFont(QFont(QStringLiteral("Sans"), 17));
        QCOMPARE(results.table->columnWidth(ResultsModel::LOCATION), 333);
        QCOMPARE(results.table->verticalHeader()->defaultSectionSize(), 34);
        QCOMPARE(results.table->horizontalHeader()->font().pointSize(), 17);
    }

    void a_header_click_sorts_ascending_then_descending() {
        ResultsTable results;
        const QList<CompareResultRow> given = sample_rows();
        QTableView* view = shown_with_rows(results, given);
        QVERIFY(view != nullptr);
        QHeaderView* header = view->horizontalHeader();
        // Ten pixels inside the left edge of the section, clear of the boundary, where a press
        // would start a column resize instead of a sort.
        const QPoint at(header->sectionViewportPosition(ResultsModel::SIZE) + 10,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(shown(*results.model, given), (QList<int>{2, 1, 5, 4, 0, 3}));
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(header->sortIndicatorOrder(), Qt::DescendingOrder);
        QCOMPARE(shown(*results.model, given), (QList<int>{0, 3, 4, 1, 5, 2}));
    }

    void the_row_menu_acts_on_the_row_under_the_pointer() {
        ResultsTable results;
        const QList<CompareResultRow> given = sample_rows();
        QTableView* view = shown_with_rows(results, given);
        QVERIFY(view != nullptr);
        view->sortByColumn(ResultsModel::FILENAME, Qt::DescendingOrder); // zeta.bin first
        // Selects a row other than the one the menu will open on. Row 3 is "b.txt", so acting on
        // the selection would copy "/x/b.txt" and not the path expected below.
        view->selectRow(3);

        ModalAnswerer answerer;
        answerer.answer_popups();
        // The answers are queued before any menu opens, because an open menu holds up the code
        // that asked for it. They are used in order, one for each of the two requests below.
        answerer.then(ModalAnswerer::choose(QStringLiteral("Copy path")))
            .then(ModalAnswerer::choose(QStringLiteral("Open containing folder")));
        // The signal takes a position in viewport coordinates, which is what visualRect() gives.
        // After the sort, row 0 is "zeta.bin".
        const QPoint first = view->visualRect(results.model->index(0, 1)).center();
        Q_EMIT view->customContextMenuRequested(first);
        QCOMPARE(answerer.count(), 1);
        QCOMPARE(answerer.last().buttons, (QStringList{"Open containing folder", "Copy path"}));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("/z/zeta.bin"));

        std::vector<std::string> opened;
        // The replacement records the target and opens nothing, so no file manager starts during
        // the test. The former handler is kept so that it can be put back.
        const platform::LinkHandler kept =
            platform::replace_link_handler([&opened](const std::string& target) {
                opened.push_back(target);
                return false; // a failure is passed over without a word
            });
        Q_EMIT view->customContextMenuRequested(first);
        // Put back before the comparison, because a failing QCOMPARE leaves the function at once
        // and later tests would inherit a handler that refers to a destroyed local list.
        platform::replace_link_handler(kept);
        QCOMPARE(opened, std::vector<std::string>{"/z"});

        // Below the last row, or on an empty table, no menu opens.
        Q_EMIT view->customContextMenuRequested(QPoint(10, view->viewport()->height() - 2));
        results.clear_results();
        Q_EMIT view->customContextMenuRequested(first);
        // Still 2, so neither of the last two requests opened a menu, and the failed opening
        // brought up nothing to answer.
        QCOMPARE(answerer.count(), 2);
    }

    void the_set_column_shows_a_six_digit_set_number_whole_data() {
        QTest::addColumn<double>("zoom");
        QTest::newRow("0.7") << 0.7;
        QTest::newRow("1.0") << 1.0;
        QTest::newRow("1.5") << 1.5;
        QTest::newRow("2.0") << 2.0;
    }
    void the_set_column_shows_a_six_digit_set_number_whole() {
        QFETCH(double, zoom);
        mervak::test::theme_at_zoom(zoom); // the style sheet's cell padding and font, zoomed
        ResultsTable results;
        results.populate_results(QList<DuplicateResultRow>{duplicate("a.txt", 100000, 1),
                                                           duplicate("b.txt", 100000, 1)});
        QTableView* view = results.table;
        view->resize(1100, 400);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        const QModelIndex cell = results.model->index(0, ResultsModel::SET);
        QCOMPARE(cell.data().toString(), QStringLiteral("100,000"));
        // The option is filled in by hand with the view's font and widget, because the style
        // sheet's padding reaches the size hint only through the widget it applies to. A bare
        // option would give a smaller width and make the check too easy.
        QStyleOptionViewItem option;
        option.initFrom(view->viewport());
        option.font = view->font();
        option.widget = view;
        const int wanted = view->itemDelegate()->sizeHint(option, cell).width();
        QVERIFY2(view->columnWidth(ResultsModel::SET) >= wanted,
                 qPrintable(QStringLiteral("%1 px for a cell that wants %2")
                                .arg(view->columnWidth(ResultsModel::SET))
                                .arg(wanted)));
        // init() resets only the zoom factor, so the theme applied at another zoom is put back
        // here for the tests that follow.
        mervak::test::theme_at_zoom(1.0);
    }

    // A location naming thousands of folders looks as a shorter one that still
    // overflows its cell: the cell is cut at the same place.
    void a_long_location_is_painted_as_its_start_data() {
        QTest::addColumn<int>("width");
        QTest::newRow("design width") << 290;
        QTest::newRow("widened") << 900;
    }
    void a_long_location_is_painted_as_its_start() {
        QFETCH(int, width);
        QStringList folders;
        for (int i = 0; i < 20000; ++i) {
            // The accented letter and the emoji, which takes two UTF-16 units, make sure that text
            // beyond plain ASCII is shortened without changing the picture.
            folders << QString::fromUtf8("/b/Caf\u00e9 \U0001F384 %1").arg(i);
        }
        const QString others = folders.join(QStringLiteral(" | "));
        // Builds a new table for each picture, so nothing remembered from one text can affect the
        // next. The view is wide enough for the 200 pixel name column and the location at 900, and
        // grab() paints without the window being shown.
        auto picture = [width](const QString& shown) {
            ResultsTable results;
            CompareResultRow r = row("f", "/a", "Both sets", 2, 1, 1.0);
            r.location = RowLocation("/a", shown);
            results.populate_results(QList<CompareResultRow>{r});
            results.table->setColumnWidth(ResultsModel::LOCATION, width);
            results.table->resize(1400, 200);
            return results.table->viewport()->grab().toImage();
        };
        const QImage whole = picture(others);
        // Four characters per pixel of width, 1160 for the 290 pixel column, are far more than can
        // fit, so both texts overflow the cell. Whatever lies beyond must not change a pixel.
        QCOMPARE(whole, picture(others.left(width * 4)));
        // Makes sure that the pictures depend on the text at all. If the cell came out blank, the
        // comparison above would pass for any two locations.
        QVERIFY(whole != picture(QStringLiteral("/b/other")));
    }

    void render_with_rows() {
        mervak::test::for_each_zoom([](double zoom) {
            QWidget host;
            auto* layout = new QVBoxLayout(&host);
            layout->setContentsMargins(0, 0, 0, 0);
            ResultsTable results;
            // Adding the view to the layout makes host its parent. Locals are destroyed in reverse
            // order, so results goes first and host after it.
            layout->addWidget(results.get_table_widget());
            QList<DuplicateResultRow> rows;
            // The names come in pairs, one per set, through i / 2 + 1. The last one holds markup
            // characters, so the saved picture shows whether a cell draws them as typed.
            const QStringList names{"IMG_2041.jpg",     "IMG_2041 (1).jpg", "budget.xlsx",
                                    "budget copy.xlsx", "notes.txt",        "<b>tag</b>.txt"};
            for (int i = 0; i < names.size(); ++i) {
                DuplicateResultRow r;
                r.filename = names[i];
                r.location = QStringLiteral("/home/ada/Pictures/Trips/2019 Lisbon");
                r.set_path(r.location.own() + u'/' + r.filename);
                r.set = i / 2 + 1;
                r.copies = 2;
                // 4718592 is 4.5 * 1024 * 1024. The first four rows have slightly different sizes
                // and the last two are empty, so both kinds of size text appear in the picture.
                r.size = i < 4 ? 4718592 - i * 1000 : 0;
                r.modified = 1600000000.0 + i * 86400;
                rows << r;
            }
            results.populate_results(rows);
            results.table->setColumnHidden(ResultsModel::FOUND_IN, true);
            // The narrowest column sorted: its label and the sort cue must both fit.
            results.table->horizontalHeader()->setSortIndicator(ResultsModel::COPIES,
                                                                Qt::DescendingOrder);
            // All rows have two copies, so sorting by that column leaves them in arrival order,
            // and row 1 is the second name of the first pair.
            results.table->selectRow(1);
            host.resize(static_cast<int>(1000 * zoom), static_cast<int>(300 * zoom));
            mervak::test::save_render(&host, QStringLiteral("results_table"), zoom);
            // Column 0 is still the design width of 200 at this zoom, so showing the table inside
            // the host did not resize it.
            QCOMPARE(results.table->columnWidth(0), px(200));
        });
    }
};

int main(int argc, char** argv) {
    // One hour east of UTC in winter, two in summer, whatever the machine says.
    qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    // Makes the C library read the new TZ value. Both lines come before the application object and
    // the tests, so no local time is worked out in the machine's own zone first. The expected
    // times in the data above hold only for this zone.
    tzset();
    // Created before the application and therefore destroyed after it, so settings read or written
    // while starting up or closing down stay in the sandbox.
    mervak::test::SettingsSandbox sandbox;
    QApplication app(argc, argv);
    mervak::test::start_like_the_program();
    TestResultsTable test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_results_table.moc"
