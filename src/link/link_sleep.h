// The sleep the connection waits with between synchronisation tries.
#pragma once

#include <functional>

namespace zelkor {

// Production sleeps for real; tests install a recorder.
using LinkSleepFunction = std::function<void(double seconds)>;
// Installs a sleep (an empty one restores the real sleep); returns the previous one.
LinkSleepFunction set_link_sleep(LinkSleepFunction sleep);
void link_sleep(double seconds);

}  // namespace zelkor
