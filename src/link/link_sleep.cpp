/*
 * Keeps one process-wide sleep function, at first the real sleep_seconds, which link_sleep calls
 * and set_link_sleep swaps while handing back the one it replaces.
 */
#include "link/link_sleep.h"

#include "util/helpers.h"

namespace zelkor {
namespace {

LinkSleepFunction& sleep_slot() {
    static LinkSleepFunction sleep = sleep_seconds;
    return sleep;
}

}  // namespace

LinkSleepFunction set_link_sleep(LinkSleepFunction sleep) {
    LinkSleepFunction previous = std::move(sleep_slot());
    sleep_slot() = sleep ? std::move(sleep) : LinkSleepFunction(sleep_seconds);
    return previous;
}

void link_sleep(double seconds) {
    sleep_slot()(seconds);
}

}  // namespace zelkor
