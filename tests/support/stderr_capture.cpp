#include "support/stderr_capture.h"

#include <QFile>

#include <cstdio>
#include <unistd.h>

namespace mervak::test {

StderrCapture::StderrCapture() {
    if (!file_.open()) {
        return;
    }
    std::fflush(stderr);
    saved_fd_ = ::dup(STDERR_FILENO);
    ::dup2(file_.handle(), STDERR_FILENO);
}

StderrCapture::~StderrCapture() {
    if (saved_fd_ >= 0) {
        std::fflush(stderr);
        ::dup2(saved_fd_, STDERR_FILENO);
        ::close(saved_fd_);
    }
}

QByteArray StderrCapture::text() {
    std::fflush(stderr);
    QFile reader(file_.fileName());
    return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
}

} // namespace mervak::test
