// The read area takes what the system gives: all that was asked where it can,
// less (down to the least asked) where it cannot, and fails only below that.

#include "platform/read_area.h"

#include <QTest>

#include <cstring>
#include <fstream>
#include <new>

using mervak::platform::ReadArea;

class TestReadArea : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void what_was_asked_where_there_is_room_data() {
        QTest::addColumn<qint64>("bytes");
        QTest::newRow("one byte") << qint64(1);
        QTest::newRow("a block and a bit") << qint64((1 << 20) + 7);
        QTest::newRow("several huge pages") << qint64(7 << 20);
    }
    void what_was_asked_where_there_is_room() {
        QFETCH(qint64, bytes);
        const ReadArea area(static_cast<std::size_t>(bytes), 1 << 20);
        QCOMPARE(area.size(), static_cast<std::size_t>(bytes));
        std::memset(area.data(), 0x5a, area.size()); // every byte of it is there
        QCOMPARE(area.data()[area.size() - 1], std::uint8_t(0x5a));
    }

    // Far more than the machine has: a smaller area, never less than the least.
    void less_where_the_system_refuses_the_whole() {
        std::ifstream policy("/proc/sys/vm/overcommit_memory");
        int mode = -1;
        policy >> mode;
        if (mode == 1) {
            QSKIP("this system grants any size of address space");
        }
        const std::size_t huge = std::size_t(1) << 46; // 64 TiB
        const ReadArea area(huge, 1 << 20);
        QVERIFY(area.size() < huge);
        QVERIFY(area.size() >= std::size_t(1) << 20);
        area.data()[0] = 1;
        area.data()[area.size() - 1] = 2;
    }

    void nothing_at_all_below_the_least() {
        const std::size_t huge = std::size_t(1) << 46;
        std::ifstream policy("/proc/sys/vm/overcommit_memory");
        int mode = -1;
        policy >> mode;
        if (mode == 1) {
            QSKIP("this system grants any size of address space");
        }
        QVERIFY_THROWS_EXCEPTION(std::bad_alloc, ReadArea(huge, huge));
    }
};

QTEST_GUILESS_MAIN(TestReadArea)
#include "test_read_area.moc"
