#include "support/swap_loop.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace mervak::test {

namespace {
int exchange(const QByteArray& a, const QByteArray& b) {
    return ::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_EXCHANGE) == 0
               ? 0
               : errno;
}
} // namespace

SwapLoop::SwapLoop(QString a, QString b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
        const QByteArray a = a_.toUtf8();
        const QByteArray b = b_.toUtf8();
        while (!stopping_.load(std::memory_order_relaxed)) {
            if (const int err = exchange(a, b)) {
                failure_.store(err);
                return;
            }
            swaps_.fetch_add(1, std::memory_order_relaxed);
        }
    });
}

SwapLoop::~SwapLoop() {
    stop();
}

void SwapLoop::stop() {
    if (!thread_.joinable()) {
        return;
    }
    stopping_.store(true);
    thread_.join();
    if (swaps_.load() % 2 != 0 && exchange(a_.toUtf8(), b_.toUtf8()) == 0) {
        swaps_.fetch_add(1);
    }
}

} // namespace mervak::test
