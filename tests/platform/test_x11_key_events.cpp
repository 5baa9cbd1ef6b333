// The key releases read from an X server's raw events: only a release, sent by
// the server or by another client, of the toolkit's X event type gives one, with
// its key code and time stamp as the server wrote them.

#include "platform/x11_key_events.h"

#include <QTest>

#include <array>
#include <cstring>

using namespace mervak::platform;

namespace {

std::array<unsigned char, x11::EVENT_SIZE> event_of(unsigned char type, unsigned char code,
                                                    quint32 time) {
    std::array<unsigned char, x11::EVENT_SIZE> event{};
    // The fields after the time (windows, places, state) must not matter.
    event.fill(0xEE);
    event[0] = type;
    event[1] = code;
    std::memcpy(event.data() + 4, &time, sizeof time);
    return event;
}

} // namespace

class TestX11KeyEvents : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void releases_are_read_from_raw_events_data() {
        QTest::addColumn<QByteArray>("event_type");
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("release");
        const QByteArray x = QByteArrayLiteral("xcb_generic_event_t");
        QTest::newRow("a release") << x << 3 << true;
        QTest::newRow("a release another client sent") << x << (3 | 0x80) << true;
        QTest::newRow("a press") << x << 2 << false;
        QTest::newRow("a pointer button's release") << x << 5 << false;
        QTest::newRow("a Windows message")
            << QByteArrayLiteral("windows_generic_MSG") << 3 << false;
    }
    void releases_are_read_from_raw_events() {
        QFETCH(QByteArray, event_type);
        QFETCH(int, type);
        QFETCH(bool, release);
        const auto event = event_of(static_cast<unsigned char>(type), 36, 0xFEDCBA98u);
        const auto read = x11::key_release(
            std::string_view(event_type.constData(), size_t(event_type.size())), event.data());
        QCOMPARE(read.has_value(), release);
        if (release) {
            QCOMPARE(read->code, std::uint8_t(36));
            QCOMPARE(read->time, std::uint32_t(0xFEDCBA98u));
        }
    }

    void no_event_is_no_release() {
        QVERIFY(!x11::key_release(x11::EVENT_TYPE, nullptr).has_value());
    }
};

QTEST_GUILESS_MAIN(TestX11KeyEvents)
#include "test_x11_key_events.moc"
