#include "gui/settings.h"

#include "support/comma_locale.h"
#include "support/settings_sandbox.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <limits>
#include <optional>

using namespace mervak;

Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<qint64>)

class TestSettings : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

    // Writes the store's file by hand, as another process or an editor would.
    void write_store_file(const QByteArray& text) {
        settings().sync();
        QFile file(sandbox_.config_file());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        settings().sync();
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(settings().fileName().startsWith(sandbox_.root())); }
    void init() {
        settings().clear();
        settings().sync();
    }

    void empty_store_gives_defaults() {
        QCOMPARE(theme(), QStringLiteral("dark"));
        QCOMPARE(ui_scale(), 1.0);
        QCOMPARE(skip_remove_confirm(), false);
    }

    // The walks leave this folder out, so it must be where the store's file is.
    void the_settings_folder_holds_the_stores_file() {
        settings().setValue(QStringLiteral("probe"), 1);
        settings().sync();
        QVERIFY(!settings_folder().isEmpty());
        QCOMPARE(QFileInfo(settings().fileName()).absolutePath(), settings_folder());
        QVERIFY(QFileInfo::exists(settings().fileName()));
    }

    void the_store_is_one_object() {
        QCOMPARE(&settings(), &settings());
        QCOMPARE(settings().organizationName(), QStringLiteral("Mervak"));
        QCOMPARE(settings().applicationName(), QStringLiteral("Mervak"));
        QCOMPARE(settings().format(), QSettings::NativeFormat);
        QCOMPARE(settings().scope(), QSettings::UserScope);
    }

    void zoom_is_stored_unchanged_and_on_disk_at_once() {
        set_ui_scale(0.4);
        QCOMPARE(ui_scale(), 0.4);
        // Another reader of the same file sees it without any further step.
        QSettings other(sandbox_.config_file(), QSettings::IniFormat);
        QCOMPARE(other.value("ui/scale").toString(), QStringLiteral("0.4"));
        set_ui_scale(3.5);
        QCOMPARE(ui_scale(), 3.5);
    }

    void zoom_reader_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<double>("expected");
        QTest::newRow("double") << QVariant(1.25) << 1.25;
        QTest::newRow("integer") << QVariant(2) << 2.0;
        QTest::newRow("text") << QVariant(QStringLiteral("1.3")) << 1.3;
        QTest::newRow("text with spaces") << QVariant(QStringLiteral(" 1.5 ")) << 1.5;
        QTest::newRow("out of bounds kept") << QVariant(QStringLiteral("3.5")) << 3.5;
        QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << 1.0;
        QTest::newRow("empty text") << QVariant(QString()) << 1.0;
        QTest::newRow("nan text") << QVariant(QStringLiteral("nan")) << 1.0;
        QTest::newRow("inf text") << QVariant(QStringLiteral("inf")) << 1.0;
        QTest::newRow("inf double") << QVariant(std::numeric_limits<double>::infinity()) << 1.0;
        QTest::newRow("zero") << QVariant(0.0) << 1.0;
        QTest::newRow("negative") << QVariant(QStringLiteral("-1.5")) << 1.0;
        QTest::newRow("list") << QVariant(QStringList{"1", "2"}) << 1.0;
        QTest::newRow("bytes") << QVariant(QByteArray("1.5")) << 1.0;
        QTest::newRow("boolean") << QVariant(true) << 1.0;
    }
    void zoom_reader() {
        QFETCH(QVariant, stored);
        QFETCH(double, expected);
        settings().setValue(UI_SCALE_KEY, stored);
        QCOMPARE(ui_scale(), expected);
    }

    void zoom_read_from_a_hand_edited_file_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<double>("expected");
        QTest::newRow("number") << QByteArray("scale=1.3") << 1.3;
        QTest::newRow("comma list") << QByteArray("scale=1, 2") << 1.0;
        QTest::newRow("garbage") << QByteArray("scale=@Variant(\\0\\x1\\x2)") << 1.0;
        QTest::newRow("words") << QByteArray("scale=large") << 1.0;
    }
    void zoom_read_from_a_hand_edited_file() {
        QFETCH(QByteArray, line);
        QFETCH(double, expected);
        write_store_file("[ui]\n" + line + "\n");
        QCOMPARE(ui_scale(), expected);
    }

    void theme_reads_any_value_as_text() {
        settings().setValue(THEME_KEY, QStringLiteral("light"));
        QCOMPARE(theme(), QStringLiteral("light"));
        settings().setValue(THEME_KEY, 7);
        QCOMPARE(theme(), QStringLiteral("7"));
    }

    void opt_out_reads_back_before_any_write_back() {
        set_skip_remove_confirm(true);
        QCOMPARE(skip_remove_confirm(), true);
        set_skip_remove_confirm(false);
        QCOMPARE(skip_remove_confirm(), false);
        settings().setValue(SKIP_REMOVE_CONFIRM_KEY, QStringLiteral("true"));
        QCOMPARE(skip_remove_confirm(), true);
    }

    void nothing_writes_the_theme() {
        set_ui_scale(1.1);
        set_skip_remove_confirm(true);
        settings().sync();
        QVERIFY(!settings().contains(THEME_KEY));
    }

    void vendor_addresses_default_to_reserved_names() {
        QCOMPARE(web_site(), QStringLiteral("mervak.example"));
        QCOMPARE(support_mailbox(), QStringLiteral("support@mervak.example"));
        QCOMPARE(download_host(), QStringLiteral("download.mervak.example"));
        // Reading writes nothing back.
        settings().sync();
        QVERIFY(settings().allKeys().isEmpty());
    }

    void vendor_address_values_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<QString>("suffix"); // what each accessor returns after its default's name
        QTest::newRow("text") << QVariant(QStringLiteral("tools.test")) << "tools.test";
        QTest::newRow("trimmed") << QVariant(QStringLiteral("  tools.test\t")) << "tools.test";
        QTest::newRow("empty") << QVariant(QString()) << "";
        QTest::newRow("blank") << QVariant(QStringLiteral("   ")) << "";
        QTest::newRow("list") << QVariant(QStringList{"a.test", "b.test"}) << "";
        QTest::newRow("number") << QVariant(42) << "";
        QTest::newRow("boolean") << QVariant(true) << "";
    }
    void vendor_address_values() {
        QFETCH(QVariant, stored);
        QFETCH(QString, suffix);
        struct Accessor {
            const char* key;
            QString (*read)();
            const char* fallback;
        };
        const Accessor accessors[] = {
            {WEB_SITE_KEY, web_site, DEFAULT_WEB_SITE},
            {SUPPORT_MAILBOX_KEY, support_mailbox, DEFAULT_SUPPORT_MAILBOX},
            {DOWNLOAD_HOST_KEY, download_host, DEFAULT_DOWNLOAD_HOST}};
        for (const Accessor& a : accessors) {
            settings().setValue(a.key, stored);
            QCOMPARE(a.read(), suffix.isEmpty() ? QString::fromLatin1(a.fallback) : suffix);
        }
        // Each accessor reads its own key only.
        settings().clear();
        settings().setValue(SUPPORT_MAILBOX_KEY, QStringLiteral("help@tools.test"));
        QCOMPARE(support_mailbox(), QStringLiteral("help@tools.test"));
        QCOMPARE(web_site(), QStringLiteral("mervak.example"));
        QCOMPARE(download_host(), QStringLiteral("download.mervak.example"));
    }

    void vendor_address_from_a_hand_edited_file_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("web_site=tools.test") << "tools.test";
        QTest::newRow("quoted") << QByteArray("web_site=\" tools.test \"") << "tools.test";
        // The store reads an unquoted comma as a list: no usable address.
        QTest::newRow("comma list") << QByteArray("web_site=a.test, b.test") << "mervak.example";
        QTest::newRow("empty") << QByteArray("web_site=") << "mervak.example";
    }
    void vendor_address_from_a_hand_edited_file() {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        write_store_file("[vendor]\n" + line + "\n");
        QCOMPARE(web_site(), expected);
    }

    void stepping_data() {
        QTest::addColumn<double>("current");
        QTest::addColumn<int>("steps");
        QTest::addColumn<double>("expected");
        QTest::newRow("1.0 in") << 1.0 << 1 << 1.1;
        QTest::newRow("1.9 in") << 1.9 << 1 << 2.0;
        QTest::newRow("2.0 in") << 2.0 << 1 << 2.0;
        QTest::newRow("0.8 out") << 0.8 << -1 << 0.7;
        QTest::newRow("0.7 out") << 0.7 << -1 << 0.7;
        QTest::newRow("no step") << 1.0 << 0 << 1.0;
        QTest::newRow("3.0 out") << 3.0 << -1 << 2.0;
        QTest::newRow("0.5 in") << 0.5 << 1 << 0.7;
        QTest::newRow("1.0 out") << 1.0 << -1 << 0.9;
        QTest::newRow("many in") << 1.0 << 50 << 2.0;
        QTest::newRow("1.23 in rounds") << 1.234 << 1 << 1.33;
    }
    void stepping() {
        QFETCH(double, current);
        QFETCH(int, steps);
        QFETCH(double, expected);
        // Exact: the result is the double nearest the two-decimal value.
        QVERIFY2(stepped_ui_scale(current, steps) == expected,
                 qPrintable(QString::number(stepped_ui_scale(current, steps), 'g', 17)));
    }

    // The two decimals are read back whatever the C library's locale is.
    void stepping_in_a_comma_locale() {
        test::CommaLocale german;
        if (!german.active()) {
            QSKIP("localedef cannot build a German locale on this machine");
        }
        QVERIFY(stepped_ui_scale(1.0, 1) == 1.1);
        QVERIFY(stepped_ui_scale(1.234, 1) == 1.33);
        QCOMPARE(zoom_readout(1.1), QString("Zoom 110%"));
    }

    void stored_numbers_data() {
        QTest::addColumn<QVariant>("stored");
        QTest::addColumn<std::optional<double>>("real");
        QTest::addColumn<std::optional<qint64>>("whole");
        using real = std::optional<double>;
        using whole = std::optional<qint64>;
        QTest::newRow("integer") << QVariant(3) << real(3.0) << whole(3);
        QTest::newRow("negative") << QVariant(-7) << real(-7.0) << whole(-7);
        QTest::newRow("double") << QVariant(1.25) << real(1.25) << whole();
        QTest::newRow("float") << QVariant(0.5f) << real(0.5) << whole();
        QTest::newRow("text") << QVariant(" 1.3 ") << real(1.3) << whole();
        QTest::newRow("whole text") << QVariant(" 2 ") << real(2.0) << whole(2);
        QTest::newRow("words") << QVariant("two") << real() << whole();
        QTest::newRow("empty") << QVariant(QString()) << real() << whole();
        QTest::newRow("boolean") << QVariant(true) << real() << whole();
        QTest::newRow("list") << QVariant(QStringList{"1", "2"}) << real() << whole();
        QTest::newRow("bytes") << QVariant(QByteArray("1")) << real() << whole();
        QTest::newRow("past the signed range")
            << QVariant(std::numeric_limits<quint64>::max())
            << real(double(std::numeric_limits<quint64>::max())) << whole();
        QTest::newRow("largest signed") << QVariant(std::numeric_limits<qint64>::max())
                                        << real(double(std::numeric_limits<qint64>::max()))
                                        << whole(std::numeric_limits<qint64>::max());
    }
    void stored_numbers() {
        QFETCH(QVariant, stored);
        QTEST(stored_number<double>(stored), "real");
        QTEST(stored_number<qint64>(stored), "whole");
    }

    void every_step_from_one_is_a_clean_factor() {
        double scale = 1.0;
        for (int i = 0; i < 12; ++i) {
            scale = stepped_ui_scale(scale, 1);
        }
        QVERIFY(scale == 2.0);
        for (int i = 0; i < 15; ++i) {
            scale = stepped_ui_scale(scale, -1);
        }
        QVERIFY(scale == 0.7);
        QVERIFY(stepped_ui_scale(0.7, 3) == 1.0);
    }

    void readout_data() {
        QTest::addColumn<double>("scale");
        QTest::addColumn<QString>("text");
        QTest::newRow("1.0") << 1.0 << "Zoom 100%";
        QTest::newRow("1.1") << 1.1 << "Zoom 110%";
        QTest::newRow("0.7") << 0.7 << "Zoom 70% (minimum)";
        QTest::newRow("0.8 - 0.1") << (0.8 - 0.1) << "Zoom 70% (minimum)";
        QTest::newRow("2.0") << 2.0 << "Zoom 200% (maximum)";
        QTest::newRow("0.5") << 0.5 << "Zoom 50%";
        QTest::newRow("2.5") << 2.5 << "Zoom 250%";
        QTest::newRow("half to even down") << 1.125 << "Zoom 112%";
        QTest::newRow("half to even up") << 0.875 << "Zoom 88%";
        QTest::newRow("no grouping") << 12.0 << "Zoom 1200%";
    }
    void readout() {
        QFETCH(double, scale);
        QFETCH(QString, text);
        QVERIFY((0.8 - 0.1) != 0.7); // the row above really is a few ulps off
        QCOMPARE(zoom_readout(scale), text);
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "test_settings.moc"
