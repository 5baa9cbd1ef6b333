#include "gui/screen_geometry.h"
#include "gui/session_state.h"
#include "gui/settings.h"

#include "support/settings_sandbox.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QWidget>

using namespace mervak;

Q_DECLARE_METATYPE(std::optional<QRect>)

namespace {

QString key_of(FolderSet set) {
    return QStringLiteral("session/folders/") + folder_set_value(set);
}

} // namespace

class TestSessionState : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { QVERIFY(settings().fileName().startsWith(sandbox_.root())); }
    void init() {
        settings().clear();
        settings().sync();
    }

    void nothing_stored_reads_as_nothing() {
        for (FolderSet set : ALL_FOLDER_SETS) {
            QVERIFY(saved_folders(set).isEmpty());
        }
        QVERIFY(!saved_window_placement());
        QVERIFY(!saved_active_tab());
        QVERIFY(!saved_picker_start_folder());
    }

    void folder_set_keys() {
        const QStringList values = {"compare_first",  "compare_second", "move_clean",
                                    "move_reference", "copy_source",    "copy_destination"};
        QCOMPARE(int(ALL_FOLDER_SETS.size()), values.size());
        for (int i = 0; i < values.size(); ++i) {
            QCOMPARE(folder_set_value(ALL_FOLDER_SETS[i]), values[i]);
        }
        save_folders(FolderSet::MOVE_CLEAN, {"x"});
        QVERIFY(settings().contains("session/folders/move_clean"));
    }

    void folder_list_is_written_byte_for_byte_data() {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("stored");
        QTest::newRow("empty") << QStringList{} << "[]";
        QTest::newRow("windows paths") << QStringList{"C:\\A", "D:\\Photos\\2024"}
                                       << "[\"C:\\\\A\", \"D:\\\\Photos\\\\2024\"]";
        QTest::newRow("repeats and order kept")
            << QStringList{"/b", "/a", "/b", ""} << "[\"/b\", \"/a\", \"/b\", \"\"]";
        QTest::newRow("slash and quote") << QStringList{"/x/\"y\""} << "[\"/x/\\\"y\\\"\"]";
        QTest::newRow("controls") << QStringList{QString::fromUtf8("\b\t\n\f\r\x01\x7f")}
                                  << "[\"\\b\\t\\n\\f\\r\\u0001\\u007f\"]";
        QTest::newRow("non-ascii") << QStringList{QString::fromUtf8("/home/zoë/写真")}
                                   << "[\"/home/zo\\u00eb/\\u5199\\u771f\"]";
        QTest::newRow("astral") << QStringList{QString::fromUtf8("/😀")} << "[\"/\\ud83d\\ude00\"]";
    }
    void folder_list_is_written_byte_for_byte() {
        QFETCH(QStringList, folders);
        QFETCH(QString, stored);
        save_folders(FolderSet::COPY_SOURCE, folders);
        QCOMPARE(settings().value(key_of(FolderSet::COPY_SOURCE)).toString(), stored);
        QCOMPARE(saved_folders(FolderSet::COPY_SOURCE), folders);
        // Flushed: another reader of the file gets the same text.
        QSettings other(sandbox_.config_file(), QSettings::IniFormat);
        QCOMPARE(other.value(key_of(FolderSet::COPY_SOURCE)).toString(), stored);
    }

    void folder_lists_are_kept_apart() {
        save_folders(FolderSet::COMPARE_FIRST, {"/one"});
        save_folders(FolderSet::COMPARE_SECOND, {"/two"});
        QCOMPARE(saved_folders(FolderSet::COMPARE_FIRST), QStringList{"/one"});
        QCOMPARE(saved_folders(FolderSet::COMPARE_SECOND), QStringList{"/two"});
        QVERIFY(saved_folders(FolderSet::COPY_DESTINATION).isEmpty());
    }

    void folder_list_reader_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("empty array") << QVariant("[]") << QStringList{};
        QTest::newRow("mixed items")
            << QVariant("[\"C:\\\\A\", 3, null, true, \"\", \"C:\\\\A\", [\"nested\"], {\"a\": 1}]")
            << QStringList{"C:\\A", "", "C:\\A"};
        QTest::newRow("white space") << QVariant(" \n[ \"a\" ,\t\"b\" ] ") << QStringList{"a", "b"};
        QTest::newRow("object") << QVariant("{\"a\": \"b\"}") << QStringList{};
        QTest::newRow("lone string") << QVariant("\"C:\\\\A\"") << QStringList{};
        QTest::newRow("number") << QVariant("3") << QStringList{};
        QTest::newRow("not json") << QVariant("C:\\A") << QStringList{};
        QTest::newRow("truncated") << QVariant("[\"a\", \"b\"") << QStringList{};
        QTest::newRow("trailing junk") << QVariant("[\"a\"] x") << QStringList{};
        QTest::newRow("byte-order mark")
            << QVariant(QString(QChar(0xFEFF)) + "[\"a\"]") << QStringList{};
        QTest::newRow("empty text") << QVariant("") << QStringList{};
        QTest::newRow("store list type")
            << QVariant(QStringList{"[\"a\"", "\"b\"]"}) << QStringList{};
        QTest::newRow("escapes") << QVariant("[\"\\u00e9\\/\\ud83d\\ude00\"]")
                                 << QStringList{QString::fromUtf8("é/😀")};
    }
    void folder_list_reader() {
        QFETCH(QVariant, stored);
        QFETCH(QStringList, expected);
        settings().setValue(key_of(FolderSet::MOVE_REFERENCE), stored);
        QCOMPARE(saved_folders(FolderSet::MOVE_REFERENCE), expected);
    }

    void placement_round_trip() {
        save_window_placement({QRect(10, 20, 800, 600), false});
        QCOMPARE(settings().value(WINDOW_RECT_KEY).toString(),
                 QStringLiteral("[10, 20, 800, 600]"));
        auto placement = saved_window_placement();
        QVERIFY(placement);
        QCOMPARE(placement->rect(), QRect(10, 20, 800, 600));
        QCOMPARE(placement->maximized(), false);

        save_window_placement({QRect(-800, -4, 640, 480), true});
        QCOMPARE(settings().value(WINDOW_RECT_KEY).toString(),
                 QStringLiteral("[-800, -4, 640, 480]"));
        placement = saved_window_placement();
        QVERIFY(placement);
        QCOMPARE(placement->rect(), QRect(-800, -4, 640, 480));
        QCOMPARE(placement->maximized(), true);

        QSettings other(sandbox_.config_file(), QSettings::IniFormat);
        QCOMPARE(other.value(WINDOW_RECT_KEY).toString(), QStringLiteral("[-800, -4, 640, 480]"));
        QCOMPARE(other.value(WINDOW_MAXIMIZED_KEY).toBool(), true);
    }

    void placement_reader_data() {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "[10, 20, 800, 600]" << true;
        QTest::newRow("negative corner") << "[-800, 0, 640, 480]" << true;
        QTest::newRow("compact") << "[1,2,3,4]" << true;
        QTest::newRow("three") << "[10, 20, 800]" << false;
        QTest::newRow("five") << "[10, 20, 800, 600, 1]" << false;
        QTest::newRow("float") << "[10, 20, 800.0, 600]" << false;
        QTest::newRow("exponent") << "[10, 20, 8e2, 600]" << false;
        QTest::newRow("true") << "[true, 20, 800, 600]" << false;
        QTest::newRow("string") << "[\"10\", 20, 800, 600]" << false;
        QTest::newRow("null") << "[null, 20, 800, 600]" << false;
        QTest::newRow("zero width") << "[10, 20, 0, 600]" << false;
        QTest::newRow("negative height") << "[10, 20, 800, -5]" << false;
        QTest::newRow("object") << "{\"x\": 1}" << false;
        QTest::newRow("not json") << "10,20,800,600" << false;
        QTest::newRow("beyond int") << "[2147483648, 0, 800, 600]" << false;
        QTest::newRow("far edge beyond int") << "[2147483000, 0, 800, 600]" << false;
        QTest::newRow("huge") << "[1, 2, 99999999999999999999999, 4]" << false;
        QTest::newRow("lowest int corner") << "[-2147483648, 0, 800, 600]" << true;
    }
    void placement_reader() {
        QFETCH(QString, stored);
        QFETCH(bool, valid);
        settings().setValue(WINDOW_RECT_KEY, stored);
        settings().setValue(WINDOW_MAXIMIZED_KEY, true);
        const auto placement = saved_window_placement();
        QCOMPARE(bool(placement), valid);
        if (placement) {
            QCOMPARE(placement->maximized(), true);
        }
    }

    void maximized_flag_defaults_to_false() {
        settings().setValue(WINDOW_RECT_KEY, "[10, 20, 800, 600]");
        QCOMPARE(saved_window_placement()->maximized(), false);
        settings().setValue(WINDOW_MAXIMIZED_KEY, QStringLiteral("false"));
        QCOMPARE(saved_window_placement()->maximized(), false);
        settings().setValue(WINDOW_MAXIMIZED_KEY, QStringLiteral("true"));
        QCOMPARE(saved_window_placement()->maximized(), true);
    }

    void fitting_data() {
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QRect>("saved");
        QTest::addColumn<std::optional<QRect>>("expected");
        const QList<QRect> one = {QRect(0, 0, 800, 600)};
        const QList<QRect> side = {QRect(0, 0, 800, 600), QRect(800, 0, 800, 600)};
        const QList<QRect> stacked = {QRect(0, 0, 800, 600), QRect(0, 600, 800, 600)};
        using R = std::optional<QRect>;
        QTest::newRow("inside") << one << QRect(100, 100, 500, 400) << R(QRect(100, 100, 500, 400));
        QTest::newRow("100 of strip") << one << QRect(700, 100, 500, 400) << R();
        QTest::newRow("exactly 120")
            << one << QRect(680, 100, 500, 400) << R(QRect(680, 100, 500, 400));
        QTest::newRow("34 rows") << one << QRect(100, -10, 500, 400) << R();
        QTest::newRow("40 rows") << one << QRect(100, 560, 500, 400) << R();
        QTest::newRow("bigger than screen")
            << one << QRect(0, 0, 900, 700) << R(QRect(0, 0, 800, 600));
        QTest::newRow("first screen wins")
            << side << QRect(680, 100, 900, 400) << R(QRect(680, 100, 800, 400));
        QTest::newRow("second screen")
            << side << QRect(700, 100, 500, 400) << R(QRect(700, 100, 500, 400));
        QTest::newRow("split over seam") << stacked << QRect(100, 580, 500, 400) << R();
        QTest::newRow("no screens") << QList<QRect>{} << QRect(100, 100, 500, 400) << R();
        QTest::newRow("off every screen") << one << QRect(5000, 5000, 500, 400) << R();
    }
    void fitting() {
        QFETCH(QList<QRect>, screens);
        QFETCH(QRect, saved);
        QFETCH(std::optional<QRect>, expected);
        for (bool maximized : {false, true}) {
            const WindowPlacement placement{saved, maximized};
            QCOMPARE(placement.fitted_to(screens, 44, 120), expected);
        }
    }

    void active_tab_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<std::optional<int>>("expected");
        QTest::newRow("0") << QVariant(0) << std::optional<int>(0);
        QTest::newRow("3") << QVariant(3) << std::optional<int>(3);
        QTest::newRow("text 2") << QVariant("2") << std::optional<int>(2);
        QTest::newRow("-1") << QVariant(-1) << std::optional<int>();
        QTest::newRow("-7") << QVariant("-7") << std::optional<int>();
        QTest::newRow("words") << QVariant("two") << std::optional<int>();
        QTest::newRow("fraction") << QVariant("1.5") << std::optional<int>();
        QTest::newRow("list") << QVariant(QStringList{"1", "2"}) << std::optional<int>();
        QTest::newRow("beyond int") << QVariant("99999999999") << std::optional<int>();
    }
    void active_tab() {
        QFETCH(QVariant, stored);
        QFETCH(std::optional<int>, expected);
        settings().setValue(ACTIVE_TAB_KEY, stored);
        QCOMPARE(saved_active_tab(), expected);
    }

    void active_tab_round_trip() {
        save_active_tab(2);
        QCOMPARE(saved_active_tab(), std::optional<int>(2));
        QSettings other(sandbox_.config_file(), QSettings::IniFormat);
        QCOMPARE(other.value(ACTIVE_TAB_KEY).toInt(), 2);
        save_active_tab(-1);
        QVERIFY(!saved_active_tab());
    }

    void picker_start_folder() {
        save_picker_start_folder(QStringLiteral("/home/zoë/Pictures"));
        QCOMPARE(saved_picker_start_folder(), std::optional<QString>("/home/zoë/Pictures"));
        save_picker_start_folder(QStringLiteral("@odd, name"));
        QCOMPARE(saved_picker_start_folder(), std::optional<QString>("@odd, name"));
        save_picker_start_folder(QString());
        QVERIFY(!saved_picker_start_folder());
        settings().setValue(PICKER_START_KEY, QStringList{"a", "b"});
        QVERIFY(!saved_picker_start_folder());
    }

    void screen_geometry() {
        QScreen* primary = QGuiApplication::primaryScreen();
        QVERIFY(primary);
        QWidget widget;
        widget.resize(200, 100);
        widget.move(primary->availableGeometry().topLeft() + QPoint(10, 10));
        QCOMPARE(available_screen_geometry(&widget), primary->availableGeometry());
        widget.move(-100000, -100000); // centre on no screen: the primary's area
        QCOMPARE(available_screen_geometry(&widget), primary->availableGeometry());
        const QList<QRect> all = connected_screen_geometries();
        QCOMPARE(all.size(), QGuiApplication::screens().size());
        QCOMPARE(all.first(), QGuiApplication::screens().first()->availableGeometry());
    }
};

QTEST_MAIN(TestSessionState)
#include "test_session_state.moc"
