// Settings of the link that come from the configuration file, and its sleep.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace zelkor {

struct LinkSettings {
    // `reset_delay`: both reset delays of the connection strategies.
    std::optional<double> reset_delay;
    // `custom_reset_sequence`: the only strategy the connection uses.
    std::optional<std::string> custom_reset_sequence;
    // `custom_hard_reset_sequence`: replaces the RTS pulse of the hard reset.
    std::optional<std::string> custom_hard_reset_sequence;
};

// The process-wide settings, filled from the configuration file at start-up.
LinkSettings& link_settings();

// The sleep the connection waits with between attempts. Tests install a recorder.
using LinkSleepFunction = std::function<void(double seconds)>;
// Installs a sleep (an empty one restores the real sleep); returns the previous one.
LinkSleepFunction set_link_sleep(LinkSleepFunction sleep);
void link_sleep(double seconds);

}  // namespace zelkor
