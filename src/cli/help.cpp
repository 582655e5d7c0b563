#include "cli/help.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

namespace zelkor {

int help_width() {
    int width = 80;
    if (const char* columns = std::getenv("COLUMNS")) {
        const int n = std::atoi(columns);
        if (n > 0) width = n;
    } else {
        winsize ws{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) width = ws.ws_col;
    }
    return std::clamp(width, 40, 120);
}

namespace {

// Wraps text into lines of at most width characters.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string word, line;
    while (words >> word) {
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    if (lines.empty()) lines.emplace_back();
    return lines;
}

// A two-column table under a panel title; the name column gets the given share of the width.
void panel(std::ostream& out, const std::string& title,
           const std::vector<std::pair<std::string, std::string>>& rows, int width,
           int name_parts, int total_parts) {
    if (rows.empty()) return;
    out << "\n" << title << ":\n";
    std::size_t longest = 0;
    for (const auto& row : rows) longest = std::max(longest, row.first.size());
    const std::size_t limit = std::size_t(width) * name_parts / total_parts;
    const std::size_t name_width = std::min(longest, limit > 4 ? limit - 4 : limit);
    const std::size_t desc_width = std::max<std::size_t>(20, width - name_width - 4);
    for (const auto& [name, desc] : rows) {
        const auto lines = wrap(desc, desc_width);
        std::string first = "  " + name;
        if (name.size() > name_width) {
            out << first << "\n";
            first = std::string(name_width + 2, ' ');
        } else {
            first += std::string(name_width - name.size(), ' ');
        }
        for (std::size_t i = 0; i < lines.size(); ++i)
            out << (i == 0 ? first : std::string(name_width + 2, ' ')) << "  " << lines[i]
                << "\n";
    }
}

std::string option_label(const CLI::Option* opt) {
    std::string label;
    for (const auto& s : opt->get_snames()) label += (label.empty() ? "-" : ", -") + s;
    for (const auto& l : opt->get_lnames()) label += (label.empty() ? "--" : ", --") + l;
    if (opt->get_type_size() != 0) {
        std::string type = opt->get_type_name();
        if (!type.empty()) label += " " + type;
    }
    return label;
}

std::string option_description(const CLI::Option* opt) {
    std::string desc = opt->get_description();
    return desc;
}

void option_panels(std::ostream& out, const CLI::App& app, int width) {
    std::vector<std::pair<std::string, std::string>> arguments;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> panels;
    std::vector<std::string> order;
    for (const CLI::Option* opt : app.get_options()) {
        if (opt->get_group().empty()) continue;  // hidden
        if (opt->get_positional() && opt->get_lnames().empty() && opt->get_snames().empty()) {
            arguments.emplace_back(opt->get_name(), option_description(opt));
            continue;
        }
        std::string group = opt->get_group();
        if (group == "Options" || group == "OPTIONS") group = "Options";
        if (!panels.count(group)) order.push_back(group);
        panels[group].emplace_back(option_label(opt), option_description(opt));
    }
    panel(out, "Arguments", arguments, width, 1, 4);
    // The default panel first, then the named ones in declaration order.
    std::stable_partition(order.begin(), order.end(), [](const std::string& g) { return g == "Options"; });
    for (const auto& g : order) panel(out, g, panels[g], width, 1, 4);
}

}  // namespace

std::string render_group_help(const CLI::App& app, int width) {
    std::ostringstream out;
    out << "Usage: " << app.get_name() << " [OPTIONS] COMMAND [ARGS]...\n\n";
    for (const auto& line : wrap(app.get_description(), width - 2)) out << "  " << line << "\n";
    option_panels(out, app, width);
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> panels;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        const std::string& group = sub->get_group();
        if (group.empty()) continue;  // hidden command
        if (!panels.count(group)) order.push_back(group);
        panels[group].emplace_back(sub->get_name(), sub->get_description());
    }
    for (const auto& g : order) panel(out, g, panels[g], width, 1, 4);
    return out.str();
}

std::string render_command_help(const CLI::App& command, int width) {
    std::ostringstream out;
    std::string usage = "Usage: zelkor " + command.get_name() + " [OPTIONS]";
    for (const CLI::Option* opt : command.get_options())
        if (opt->get_positional() && opt->get_lnames().empty() && opt->get_snames().empty())
            usage += " " + opt->get_name() + (opt->get_expected_max() > 1 ? "..." : "");
    out << usage << "\n\n";
    for (const auto& line : wrap(command.get_description(), width - 2)) out << "  " << line << "\n";
    option_panels(out, command, width);
    return out.str();
}

}  // namespace zelkor
