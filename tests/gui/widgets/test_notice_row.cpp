// The notice row: badge at the top left, heading over body in a column that
// takes the width; show_notice refills everything; texts are shown as written.

#include "gui/dialogs/base.h"
#include "gui/settings.h"
#include "gui/theme/loader.h"
#include "gui/theme/palette.h"
#include "gui/theme/scale.h"
#include "gui/widgets/notice_row.h"

#include "support/gui/render_shot.h"
#include "support/gui/whole_texts.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

using namespace mervak;

class TestNoticeRow : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }
    void init() { test::theme_at_zoom(1.0); }

    void starts_with_the_badge_and_two_empty_labels() {
        NoticeRow row(QStringLiteral("◆"), QStringLiteral("accent"));
        QCOMPARE(row.badge()->glyph(), QStringLiteral("◆"));
        QCOMPARE(row.badge()->color_key(), QStringLiteral("accent"));
        QCOMPARE(row.badge()->size(), QSize(30, 30));
        QVERIFY(row.heading()->text().isEmpty());
        QVERIFY(row.body()->text().isEmpty());
        QCOMPARE(row.heading()->objectName(), QStringLiteral("dialogHeading"));
        QCOMPARE(row.body()->objectName(), QStringLiteral("dialogBody"));
        QVERIFY(row.heading()->wordWrap());
        QVERIFY(row.body()->wordWrap());
    }

    void show_notice_refills_badge_and_texts() {
        NoticeRow row(QStringLiteral("◆"), QStringLiteral("accent"));
        row.show_notice(QStringLiteral("!"), QStringLiteral("danger"),
                        QStringLiteral("The download stopped"), QStringLiteral("  as given  "));
        QCOMPARE(row.badge()->glyph(), QStringLiteral("!"));
        QCOMPARE(row.badge()->color_key(), QStringLiteral("danger"));
        QCOMPARE(row.badge()->size(), QSize(30, 30));
        QCOMPARE(row.heading()->text(), QStringLiteral("The download stopped"));
        QCOMPARE(row.body()->text(), QStringLiteral("  as given  ")); // nothing trimmed
    }

    void a_folder_in_the_body_is_shown_as_written() {
        NoticeRow row(QStringLiteral("!"), QStringLiteral("danger"));
        row.show_notice(QStringLiteral("!"), QStringLiteral("danger"),
                        QStringLiteral("Couldn’t save the update"),
                        QStringLiteral("/home/ada/<b>x</b>"));
        QCOMPARE(row.body()->textFormat(), Qt::PlainText);
        QCOMPARE(row.heading()->textFormat(), Qt::PlainText);
    }

    void an_empty_body_keeps_its_place() {
        NoticeRow row(QStringLiteral("◆"), QStringLiteral("accent"));
        row.show_notice(QStringLiteral("✓"), QStringLiteral("accent"),
                        QStringLiteral("Mervak is up to date"), QString());
        apply_scale(&row);
        row.resize(400, row.heightForWidth(400));
        row.show();
        QCoreApplication::processEvents();
        QVERIFY(row.body()->isVisible());
        QCOMPARE(row.body()->geometry().top() - row.heading()->geometry().bottom() - 1, 10);
    }

    void long_texts_wrap_in_the_column_and_the_badge_stays_on_top_data() {
        QTest::addColumn<double>("zoom");
        QTest::addColumn<int>("badge");
        QTest::addColumn<int>("spacing");
        QTest::newRow("1.0") << 1.0 << 30 << 12;
        QTest::newRow("1.5") << 1.5 << 45 << 18;
    }
    void long_texts_wrap_in_the_column_and_the_badge_stays_on_top() {
        QFETCH(double, zoom);
        QFETCH(int, badge);
        QFETCH(int, spacing);
        set_ui_scale(zoom);
        NoticeRow row(QStringLiteral("◆"), QStringLiteral("accent"));
        row.show_notice(QStringLiteral("◆"), QStringLiteral("accent"),
                        QStringLiteral("Mervak 1.2.0 is ready to install on this computer now"),
                        QStringLiteral("The installer was downloaded and checked. Install now "
                                       "closes Mervak and opens the installer, which you can "
                                       "cancel at any time."));
        apply_scale(&row);
        const int width = px(300);
        row.resize(width, row.heightForWidth(width));
        row.show();
        QCoreApplication::processEvents();
        QCOMPARE(row.badge()->geometry(), QRect(0, 0, badge, badge));
        QCOMPARE(row.heading()->geometry().left(), badge + spacing);
        QVERIFY(row.heading()->geometry().right() < width);
        QVERIFY(row.body()->geometry().right() < width);
        QVERIFY(row.body()->height() > 2 * row.body()->fontMetrics().height());
        QVERIFY(row.height() > badge * 2);
    }

    void renders_with_every_text_whole() {
        test::for_each_zoom([](double zoom) {
            QWidget panel;
            panel.setObjectName(QStringLiteral("dialogFrame"));
            panel.setAttribute(Qt::WA_StyledBackground);
            auto* layout = new QVBoxLayout(&panel);
            layout->setContentsMargins(22, 22, 22, 22);
            layout->setSpacing(22);
            auto* available = new NoticeRow(QStringLiteral("◆"), QStringLiteral("accent"));
            available->show_notice(QStringLiteral("◆"), QStringLiteral("accent"),
                                   QStringLiteral("Mervak 1.2.0 is available"),
                                   QStringLiteral("You have 1.0.0. The download is 48.3 MB."));
            auto* failed = new NoticeRow(QStringLiteral("◆"), QStringLiteral("accent"));
            failed->show_notice(QStringLiteral("!"), QStringLiteral("danger"),
                                QStringLiteral("The download stopped"),
                                QStringLiteral("Mervak couldn’t save the installer in "
                                               "/home/ada/<b>x</b>. Check the free space "
                                               "and try again."));
            layout->addWidget(available);
            layout->addWidget(failed);
            apply_scale(&panel);
            panel.resize(px(440), panel.heightForWidth(px(440)));
            test::save_render(&panel, QStringLiteral("notice_row"), zoom);
            VERIFY_TEXTS_WHOLE(&panel);
        });
    }
};

QTEST_MAIN(TestNoticeRow)
#include "test_notice_row.moc"
