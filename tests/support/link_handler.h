#pragma once

// Stands in for the desktop's link handler while alive: records every target
// the program hands over and answers as told (true: a handler took it).

#include "platform/desktop.h"

#include <QString>
#include <QStringList>

namespace mervak::test {

class RecordingLinkHandler {
public:
    explicit RecordingLinkHandler(bool answers = true) : answer(answers) {
        previous_ = platform::replace_link_handler([this](const std::string& target) {
            targets << QString::fromStdString(target);
            return this->answer;
        });
    }
    ~RecordingLinkHandler() { platform::replace_link_handler(previous_); }
    RecordingLinkHandler(const RecordingLinkHandler&) = delete;
    RecordingLinkHandler& operator=(const RecordingLinkHandler&) = delete;

    // What the next attempt answers; may change between attempts.
    bool answer;
    QStringList targets;

private:
    platform::LinkHandler previous_;
};

} // namespace mervak::test
