// The move-aside chooser and its set frames: the last unticked copy locks, the bulk
// operations (keep by rule, in a folder, invert) and what each button leaves behind.

#include "gui/widgets/internal_duplicates_dialog.h"

#include "support/gui/modal_answerer.h"
#include "support/gui/render_shot.h"
#include "support/settings_sandbox.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

#include <memory>

using namespace mervak;
using mervak::test::ModalAnswerer;

namespace {

DuplicateFileInfo info(const QString& path, std::optional<double> modified = 1.0,
                       std::optional<std::int64_t> size = 10) {
    return DuplicateFileInfo{path, size, modified};
}

// The set's tick states, row by row, as "x" (ticked) and "." (unticked).
QString ticks(const DuplicateSet& set) {
    QString out;
    for (const auto& pair : set.checkboxes) {
        out += pair.first->isChecked() ? u'x' : u'.';
    }
    return out;
}

// The locked row (disabled, hint shown), -1 for none; fails on a second lock.
int locked_row(const DuplicateSet& set) {
    int locked = -1;
    for (int i = 0; i < set.checkboxes.size(); ++i) {
        const bool disabled = !set.checkboxes[i].first->isEnabled();
        const bool hinted = set.hints()[i]->isVisibleTo(&set);
        if (disabled != hinted) {
            return -2; // a hint without a lock, or the other way round
        }
        if (disabled) {
            if (locked != -1) {
                return -3;
            }
            locked = i;
        }
    }
    return locked;
}

void tick_by_hand(DuplicateSet& set, const QString& pattern) {
    for (int i = 0; i < pattern.size(); ++i) {
        if ((pattern[i] == u'x') != set.checkboxes[i].first->isChecked()) {
            set.checkboxes[i].first->click();
        }
    }
}

const FileInfoList THREE{info("/c/z.txt", 3.0), info("/a/z.txt", 9.0), info("/b/z.txt", 1.0)};

} // namespace

class TestInternalDuplicatesDialog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void the_last_unticked_copy_locks() {
        int changes = 0;
        DuplicateSet set(QStringLiteral("abc"), {info("/b/x"), info("/a/x")}, [&] { ++changes; });
        QCOMPARE(changes, 1); // construction reports once
        QCOMPARE(ticks(set), QStringLiteral(".."));
        QCOMPARE(locked_row(set), -1);
        set.checkboxes[0].first->click();
        QCOMPARE(changes, 2);
        QCOMPARE(locked_row(set), 1);
        QCOMPARE(set.hints()[1]->text(), QStringLiteral("— one copy must remain"));
        // A locked box takes no click.
        set.checkboxes[1].first->click();
        QCOMPARE(ticks(set), QStringLiteral("x."));
        set.checkboxes[0].first->click();
        QCOMPARE(changes, 3);
        QCOMPARE(locked_row(set), -1);
        QCOMPARE(set.selected_paths(), QStringList());
    }

    void three_copies_lock_and_release() {
        DuplicateSet set(QStringLiteral("abc"), THREE, {});
        tick_by_hand(set, QStringLiteral("xx."));
        QCOMPARE(locked_row(set), 2);
        QCOMPARE(set.selected_paths(), (QStringList{"/a/z.txt", "/b/z.txt"}));
        tick_by_hand(set, QStringLiteral(".x."));
        QCOMPARE(locked_row(set), -1);
    }

    void bulk_operations_keep_one_copy_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("locked");
        // Rows: /a/z.txt (9.0), /b/z.txt (1.0), /c/z.txt (3.0).
        QTest::newRow("keep newest") << "..."
                                     << "newest"
                                     << ".xx" << 0;
        QTest::newRow("keep oldest over ticks") << "x.."
                                                << "oldest"
                                                << "x.x" << 1;
        QTest::newRow("keep in a folder") << "..."
                                          << "/c"
                                          << "xx." << 2;
        QTest::newRow("a folder without a copy changes nothing") << "x.."
                                                                 << "/d"
                                                                 << "x.." << -1;
        QTest::newRow("a subfolder is not the folder") << "x.."
                                                       << "/c/z"
                                                       << "x.." << -1;
        QTest::newRow("invert with nothing ticked") << "..."
                                                    << "invert"
                                                    << "..." << -1;
        QTest::newRow("invert releases the lock") << "xx."
                                                  << "invert"
                                                  << "..x" << -1;
        QTest::newRow("invert one of three") << ".x."
                                             << "invert"
                                             << "x.x" << 1;
    }
    void bulk_operations_keep_one_copy() {
        QFETCH(QString, before);
        QFETCH(QString, operation);
        QFETCH(QString, after);
        QFETCH(int, locked);
        int changes = 0;
        DuplicateSet set(QStringLiteral("abc"), THREE, [&] { ++changes; });
        tick_by_hand(set, before);
        changes = 0;
        if (operation == QLatin1String("newest")) {
            set.keep_by_rule(KeepRule::NEWEST);
        } else if (operation == QLatin1String("oldest")) {
            set.keep_by_rule(KeepRule::OLDEST);
        } else if (operation == QLatin1String("invert")) {
            set.invert();
        } else {
            set.keep_in_folder(operation);
        }
        QCOMPARE(ticks(set), after);
        QCOMPARE(locked_row(set), locked);
        QCOMPARE(changes, 0); // the chooser recounts once for a whole pass
    }

    void invert_moves_the_lock_in_a_pair() {
        DuplicateSet set(QStringLiteral("abc"), {info("/a/x"), info("/b/x")}, {});
        tick_by_hand(set, QStringLiteral("x."));
        set.invert();
        QCOMPARE(ticks(set), QStringLiteral(".x"));
        QCOMPARE(locked_row(set), 0);
    }

    void rows_follow_code_points_and_the_rules_see_that_order() {
        // Equal lengths: the shortest-path rule keeps the earliest row, the capital.
        DuplicateSet set(QStringLiteral("abc"), {info("/x/b"), info("/x/B"), info("/x/a")}, {});
        QCOMPARE(set.checkboxes[0].second, QStringLiteral("/x/B"));
        QCOMPARE(set.checkboxes[1].second, QStringLiteral("/x/a"));
        set.keep_by_rule(KeepRule::SHORTEST_PATH);
        QCOMPARE(set.selected_paths(), (QStringList{"/x/a", "/x/b"}));
    }

    void empty_copies_and_names_show_as_written() {
        DuplicateSet set(QStringLiteral("e3b0"),
                         {info("/p/<b>bold.txt", 1.0, 0), info("/q/<b>bold.txt", 1.0, 0)},
                         {});
        QCOMPARE(set.objectName(), QStringLiteral("duplicateSet"));
        auto* heading = set.findChild<QLabel*>(QStringLiteral("setHeading"));
        auto* count = set.findChild<QLabel*>(QStringLiteral("setCount"));
        QVERIFY(heading && count);
        QCOMPARE(heading->text(), QStringLiteral("<b>bold.txt · 0.0 B · 2 files"));
        QCOMPARE(heading->textFormat(), Qt::PlainText);
        QCOMPARE(heading->accessibleDescription(), QStringLiteral("Content hash: e3b0"));
        QCOMPARE(count->text(),
                 QStringLiteral("Select the copies to move (includes empty files):"));
        QCheckBox* box = set.checkboxes[0].first;
        QCOMPARE(box->objectName(), QStringLiteral("setFile"));
        QCOMPARE(box->text(), QStringLiteral("/p/<b>bold.txt (empty)"));
        QCOMPARE(set.checkboxes[0].second, QStringLiteral("/p/<b>bold.txt"));
        // The tooltip is escaped, so the tags show rather than bold the text.
        QVERIFY(box->toolTip().contains(QStringLiteral("Full path: /p/&lt;b&gt;bold.txt")));
        QVERIFY(box->toolTip().contains(QStringLiteral("Size: 0.0 B")));
        QCOMPARE(set.hints()[0]->objectName(), QStringLiteral("lockNote"));
    }

    void a_copy_without_a_size_is_not_empty() {
        DuplicateSet set(QStringLiteral("h"), {info("/a", 1.0, std::nullopt), info("/b")}, {});
        QCOMPARE(set.checkboxes[0].first->text(), QStringLiteral("/a"));
        QCOMPARE(set.checkboxes[0].first->toolTip(), QStringLiteral("Full path: /a\nSize: 0.0 B"));
        QCOMPARE(set.findChild<QLabel*>(QStringLiteral("setCount"))->text(),
                 QStringLiteral("Select the copies to move:"));
    }
};

int main(int argc, char** argv) {
    mervak::test::SettingsSandbox sandbox;
    QApplication app(argc, argv);
    TestInternalDuplicatesDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_internal_duplicates_dialog.moc"
