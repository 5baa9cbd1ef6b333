#pragma once

// Catches what the process writes to its standard error stream (the console log
// handler's lines) while alive, by pointing file descriptor 2 at a temporary file.

#include <QByteArray>
#include <QTemporaryFile>

namespace mervak::test {

class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far.
    QByteArray text();

private:
    QTemporaryFile file_;
    int saved_fd_ = -1;
};

} // namespace mervak::test
