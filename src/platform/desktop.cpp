/*
 * Sends each request to open a link through one replaceable handler kept in a function-local
 * static, and uses the system's opener while that handler is empty.
 */
#include "platform/desktop.h"

#include <utility>

namespace mervak::platform {

namespace {
LinkHandler& installed_handler() {
    static LinkHandler handler;
    return handler;
}
} // namespace

bool open_link(const std::string& target) {
    const LinkHandler& handler = installed_handler();
    return handler ? handler(target) : system_open_link(target);
}

LinkHandler replace_link_handler(LinkHandler handler) {
    return std::exchange(installed_handler(), std::move(handler));
}

} // namespace mervak::platform
