// The custom reset language: "D0|R1|W0.1|D1|R0|W0.05|D0".
#include <charconv>
#include <cmath>

#include "link/reset.h"
#include "zelkor/errors.h"

namespace zelkor {
namespace {

// Being noreturn, it lets callers use a parsed value right after the check and lets parse_step end
// without a return in its default case.
[[noreturn]] void format_error(const std::string& detail) {
    throw FatalError("Invalid custom reset sequence option format: " + detail);
}

// Strips spaces and tabs only. Blank text gives an empty view, which parse_step reports as a
// missing command.
std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    out.append(text);
    out.push_back('"');
    return out;
}

// "0" or "1".
std::optional<bool> parse_level(std::string_view text) {
    if (text == "0") return false;
    if (text == "1") return true;
    return std::nullopt;
}

// Digits with an optional fraction ("2", "0.1", ".5", "3."), above zero.
std::optional<double> parse_seconds(std::string_view text) {
    // The scan admits only digits and one point, which keeps out forms that from_chars would
    // accept, such as "-1", "1e3" or "inf".
    bool digits = false, point = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    // A lone "." passes the loop but holds no number.
    if (!digits) return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    // "0" and "0.0" are well formed but rejected here, so a W step always waits.
    if (!std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

// index counts from 1 and serves only the message about an empty step, which has no text of its
// own to quote.
CustomReset::Step parse_step(std::string_view step, std::size_t index, std::string_view sequence) {
    if (step.empty())
        format_error("missing command in step " + std::to_string(index) + " of " +
                     quoted(sequence));
    const char code = step.front();
    // A lone letter such as "W" leaves an empty argument, which each command's own check rejects.
    const std::string_view argument = step.substr(1);
    CustomReset::Step parsed{code};
    switch (code) {
        case 'D':
        case 'R': {
            const auto level = parse_level(argument);
            if (!level) format_error(quoted(step) + ": " + code + " takes 0 or 1");
            (code == 'D' ? parsed.dtr : parsed.rts) = *level;
            return parsed;
        }
        case 'W': {
            const auto seconds = parse_seconds(argument);
            if (!seconds) format_error(quoted(step) + ": W takes a positive number of seconds");
            parsed.seconds = *seconds;
            return parsed;
        }
        case 'U': {
            const auto comma = argument.find(',');
            std::optional<bool> dtr, rts;
            // Without a comma both values stay empty and fail the check below. In "U1,0,1" the
            // split is at the first comma, so "0,1" is left for RTS and is rejected too.
            if (comma != std::string_view::npos) {
                dtr = parse_level(argument.substr(0, comma));
                rts = parse_level(argument.substr(comma + 1));
            }
            if (!dtr || !rts)
                format_error(quoted(step) +
                             ": U takes two values 0 or 1 separated by a comma, DTR then RTS");
            parsed.dtr = *dtr;
            parsed.rts = *rts;
            return parsed;
        }
        default:
            format_error("unknown command " + quoted(std::string_view(&code, 1)) + " in step " +
                         quoted(step));
    }
}

}  // namespace

// For "D0|W0.1" the first bar is at 2, giving "D0" and a new start of 3; no bar follows, so the
// rest, "W0.1", is the last step. Empty text or a trailing bar yields an empty piece and fails, so
// the result always has at least one step.
std::vector<CustomReset::Step> CustomReset::parse(std::string_view sequence) {
    std::vector<Step> steps;
    std::size_t start = 0, index = 1;
    while (true) {
        const auto bar = sequence.find('|', start);
        // When no bar is left, npos serves as the length and takes the rest of the text.
        const auto piece = sequence.substr(start, bar == std::string_view::npos ? bar : bar - start);
        steps.push_back(parse_step(trim(piece), index++, sequence));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return steps;
}

// Parsing happens during construction, so a malformed sequence throws before any line is touched.
// The steps hold no views into the text, which need not outlive the constructor.
CustomReset::CustomReset(SerialPort& port, std::string_view sequence)
    : ResetStrategy(port), steps_(parse(sequence)) {}

void CustomReset::reset() {
    for (const Step& step : steps_) {
        // No default is needed, since parse lets only these four letters through.
        switch (step.code) {
            case 'D':
                port().set_dtr(step.dtr);
                break;
            case 'R':
                // Writes RTS alone, without the repeated DTR write that _setRTS adds, so the
                // sequence runs just as written.
                port().set_rts(step.rts);
                break;
            case 'W':
                // Uses the sleep shared by all strategies, so one installed with set_reset_sleep
                // applies here too.
                wait(step.seconds);
                break;
            case 'U':
                _setDTRandRTS(step.dtr, step.rts);
                break;
        }
    }
}

}  // namespace zelkor
