// The download progress: the bar keeps its value when the shimmer starts, the
// captions and the bar's description, and its picture.

#include "gui/widgets/download_progress.h"
#include "gui/widgets/shimmer_bar.h"
#include "utils/animation.h"

#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace mervak;

// Checks a DownloadProgress by feeding it percentages and captions, then reading back its bar and
// its two labels. Values go in through show_progress or directly into the bar, and start_sweep and
// stop_sweep switch the moving shimmer without touching the value. Whether the shimmer may run
// depends on a process-wide animation query, so tests that start it install their own query first
// and cleanup removes it again. The last test saves a picture at each zoom and checks that the
// captions do not overlap.
class TestDownloadProgress : public QObject {
    Q_OBJECT
    test::SettingsSandbox sandbox_;

private Q_SLOTS:
    void initTestCase() { test::start_like_the_program(); }
    // Runs after each test, also after one that failed and returned early, so a forced animation
    // setting cannot leak into the next test.
    void cleanup() { set_animation_setting_query(nullptr); }

    void starts_empty_and_still() {
        DownloadProgress progress(QStringLiteral("Download progress"));
        QCOMPARE(progress.bar()->accessibleName(), QStringLiteral("Download progress"));
        QCOMPARE(progress.status()->objectName(), QStringLiteral("progressStatus"));
        QCOMPARE(progress.meta()->objectName(), QStringLiteral("dialogFooterNote"));
        QCOMPARE(progress.meta()->alignment(), Qt::AlignRight | Qt::AlignVCenter);
        QVERIFY(progress.status()->text().isEmpty());
        QVERIFY(progress.meta()->text().isEmpty());
        QCOMPARE(progress.bar()->value(), 0);
        QVERIFY(!progress.bar()->is_sweeping());
    }

    // Only the bar is limited to 0 to 100. The captions and the accessible description carry the
    // texts exactly as they were passed.
    void show_progress_clamps_the_bar_and_keeps_the_texts_data() {
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("meta");
        QTest::addColumn<int>("bar");
        QTest::addColumn<QString>("description");
        // The description is the status, a middle dot with a space on both sides, and the meta
        // text.
        QTest::newRow("within") << 27 << "12.3 MB of 45.6 MB"
                                << "27%" << 27 << "12.3 MB of 45.6 MB \u00B7 27%";
        // 130 fills the bar to 100, while the caption still says 130%: the text is not rebuilt
        // from the limited value.
        QTest::newRow("above the top") << 130 << "a"
                                       << "130%" << 100 << "a \u00B7 130%";
        QTest::newRow("below zero") << -5 << "b"
                                    << "-5%" << 0 << "b \u00B7 -5%";
        // The separator stays even when both texts are empty, so the description is never an empty
        // string here.
        QTest::newRow("empty texts") << 10 << ""
                                     << "" << 10 << " \u00B7 ";
    }
    void show_progress_clamps_the_bar_and_keeps_the_texts() {
        QFETCH(int, percent);
        QFETCH(QString, status);
        QFETCH(QString, meta);
        DownloadProgress progress(QStringLiteral("Download progress"));
        progress.show_progress(percent, status, meta);
        // QTEST compares with the named column of the current row, which is why "bar" and
        // "description" are not fetched above.
        QTEST(progress.bar()->value(), "bar");
        QCOMPARE(progress.status()->text(), status);
        QCOMPARE(progress.meta()->text(), meta);
        QTEST(progress.bar()->accessibleDescription(), "description");
    }

    void start_sweep_keeps_the_shown_value() {
        // Forces animations on, so the sweep starts whatever the desktop's own setting is.
        set_animation_setting_query([]() -> std::optional<bool> { return true; });
        DownloadProgress progress(QStringLiteral("Download progress"));
        progress.show_progress(40, QStringLiteral("x"), QStringLiteral("40%"));
        progress.start_sweep();
        QVERIFY(progress.bar()->is_sweeping());
        QCOMPARE(progress.bar()->value(), 40);
        // The sweep runs over a bar with a known value; it must not switch to the mode without
        // one.
        QVERIFY(!progress.bar()->is_indeterminate());

        // A second start while sweeping changes nothing.
        progress.bar()->set_value(55);
        progress.start_sweep();
        QVERIFY(progress.bar()->is_sweeping());
        QCOMPARE(progress.bar()->value(), 55);

        progress.stop_sweep();
        QVERIFY(!progress.bar()->is_sweeping());
        QCOMPARE(progress.bar()->value(), 55);
        // Still 40% although the bar stands at 55: neither the sweep nor the bar's own set_value
        // rewrites the caption.
        QCOMPARE(progress.meta()->text(), QStringLiteral("40%"));
    }

    void start_sweep_leaves_the_travelling_segment_at_zero() {
        set_animation_setting_query([]() -> std::optional<bool> { return true; });
        DownloadProgress progress(QStringLiteral("Download progress"));
        // Puts the bar into the mode without a value first. Starting the sweep has to end that
        // mode, and as no progress was shown before, the bar is left at 0.
        progress.bar()->set_indeterminate();
        progress.start_sweep();
        QVERIFY(!progress.bar()->is_indeterminate());
        QCOMPARE(progress.bar()->value(), 0);
    }

    void with_animations_off_the_bar_stands_still() {
        set_animation_setting_query([]() -> std::optional<bool> { return false; });
        DownloadProgress progress(QStringLiteral("Download progress"));
        progress.show_progress(70, QStringLiteral("x"), QStringLiteral("70%"));
        progress.start_sweep();
        // With animations off is_sweeping stays false, so the second call meets the same state as
        // the first and must again leave the 70 alone.
        progress.start_sweep();
        QVERIFY(!progress.bar()->is_sweeping());
        QCOMPARE(progress.bar()->value(), 70);
        // Stopping is allowed when no sweep is running, and it keeps the value.
        progress.stop_sweep();
        QCOMPARE(progress.bar()->value(), 70);
    }

    void pictures() {
        // A still bar makes the picture independent of the moment it is taken.
        set_animation_setting_query([]() -> std::optional<bool> { return false; });
        test::for_each_zoom([](double zoom) {
            QWidget host;
            host.setObjectName(QStringLiteral("dialogContent"));
            auto* progress = new DownloadProgress(QStringLiteral("Download progress"), &host);
            progress->show_progress(27, QStringLiteral("23.2 MB of 85.3 MB"),
                                    QStringLiteral("27%"));
            // The width grows with the zoom, for example 416 at 1.0 and 624 at 1.5, while the
            // height is whatever the widget asks for.
            host.resize(static_cast<int>(416 * zoom), progress->sizeHint().height());
            // The host has no layout, so the child has to be given its size by hand.
            progress->resize(host.size());
            const QImage image =
                test::save_render(&host, QStringLiteral("download_progress"), zoom);
            QVERIFY(!image.isNull());
            // Both captions fit side by side in the width of the dialog's body.
            QVERIFY(progress->status()->geometry().right() < progress->meta()->geometry().left());
        });
    }
};

QTEST_MAIN(TestDownloadProgress)
#include "test_download_progress.moc"
