/*
 * Renders help as plain text for a width the caller chooses. The two render functions collect rows
 * of label and description from the CLI11 objects and pass them to panel, which lays out two
 * columns and wraps the descriptions. option_panels sorts one command's options into titled groups
 * and gives them a common column. The renderers return strings and print nothing; only help_width
 * looks at the environment and the terminal.
 */
#include "cli/help.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>

#include "cli/app.h"
#include "cli/cli11_types.h"

namespace zelkor {

int help_width() {
    int width = 80;
    // COLUMNS wins over the terminal. atoi gives 0 for text that is no number, so such a value is
    // passed over like a missing one.
    if (const char* columns = std::getenv("COLUMNS"); columns && std::atoi(columns) > 0) {
        width = std::atoi(columns);
    } else {
        winsize ws{};
        // The call fails when standard output is not a terminal, for example in a pipe, and the
        // width stays 80.
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) width = ws.ws_col;
    }
    // The bounds hold for COLUMNS too: 200 becomes 120 and 10 becomes 40.
    return std::clamp(width, 40, 120);
}

namespace {

using Rows = std::vector<std::pair<std::string, std::string>>;

// Wraps text into lines of at most width characters; a longer word gets a line of its own.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::istringstream words(text);
    std::string word, line;
    // Reading by words drops the text's own line breaks and repeated blanks.
    while (words >> word) {
        // The 1 is the space that would join the word to the line.
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    // An empty text still gives one empty line, so that panel prints a row whose description is
    // empty.
    if (lines.empty()) lines.emplace_back();
    return lines;
}

// A two-column table under a panel title. The name column is as wide as its longest entry, but
// at most name_share of the width; a longer name stands on a line of its own.
void panel(std::ostream& out, const std::string& title, const Rows& rows, int width,
           double name_share, bool fixed_share = false, std::size_t longest = 0) {
    if (rows.empty()) return;
    out << "\n" << title << ":\n";
    constexpr std::size_t INDENT = 2, GAP = 2;
    // Zero means that the caller has no shared column and this panel measures its own labels.
    if (longest == 0)
        for (const auto& row : rows) longest = std::max(longest, row.first.size());
    // At width 80 and a share of 0.4 this is 32, which leaves 28 characters for names after indent
    // and gap, and at least 48 for descriptions.
    const std::size_t share = std::size_t(width * name_share);
    const std::size_t limit = share > INDENT + GAP ? share - INDENT - GAP : 1;
    const std::size_t name_width = fixed_share ? limit : std::min(longest, limit);
    const std::size_t desc_width =
        std::max<std::size_t>(20, std::size_t(width) - INDENT - name_width - GAP);
    const std::string blank(INDENT + name_width + GAP, ' ');
    for (const auto& [name, desc] : rows) {
        const auto lines = wrap(desc, desc_width);
        std::string first = std::string(INDENT, ' ') + name;
        if (name.size() > name_width) {
            // A long label stands alone, broken after '|' where it would pass the width.
            std::size_t start = 0;
            // Leaves space for the deeper indent of continuation lines, which is 4 more than the
            // first.
            const std::size_t room = std::size_t(width) - INDENT - 4;
            while (name.size() - start > room) {
                std::size_t cut = name.rfind('|', start + room);
                // A bar at or before start gives no usable break, so the label is cut after
                // exactly room characters. Either way start moves forward, which ends the loop.
                if (cut == std::string::npos || cut <= start) cut = start + room - 1;
                out << (start == 0 ? std::string(INDENT, ' ') : std::string(INDENT + 4, ' '))
                    << name.substr(start, cut + 1 - start) << "\n";
                start = cut + 1;
            }
            out << (start == 0 ? std::string(INDENT, ' ') : std::string(INDENT + 4, ' '))
                << name.substr(start) << "\n";
            // The label has its own lines already, so the description starts below it, in the
            // description column.
            first = blank;
        } else {
            first += std::string(name_width - name.size() + GAP, ' ');
        }
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // A row without a description would end in padding, so trailing blanks are stripped
            // before printing.
            std::string line = (i == 0 ? first : blank) + lines[i];
            while (!line.empty() && line.back() == ' ') line.pop_back();
            out << line << "\n";
        }
    }
}

// CLI11 gives a positional argument neither long nor short names.
bool is_argument(const CLI::Option* opt) {
    return opt->get_lnames().empty() && opt->get_snames().empty();
}

// Lists short names, then the alias label, then long names. Aliases come from extras because they
// are not among the names CLI11 reports for the option.
std::string option_label(const CLI::Option* opt, const OptionExtras& extras) {
    std::vector<std::string> names;
    for (const auto& s : opt->get_snames()) names.push_back("-" + s);
    if (auto it = extras.alias_labels.find(opt); it != extras.alias_labels.end())
        names.push_back(it->second);
    for (const auto& l : opt->get_lnames()) names.push_back("--" + l);
    std::string label;
    for (const auto& n : names) label += (label.empty() ? "" : ", ") + n;
    // A type size of 0 marks a flag, which takes no value and so shows no placeholder.
    if (opt->get_type_size() != 0 && !opt->get_type_name().empty())
        label += " " + opt->get_type_name();
    return label;
}

std::string argument_label(const CLI::Option* opt) {
    std::string name = opt->get_name();
    const std::string type = opt->get_type_name();
    // A type name that starts with '<' is itself the label and replaces the argument's name.
    if (!type.empty() && type.front() == '<') name = type;
    if (opt->get_expected_max() > 1) name += "...";
    // The dots are added first, so an optional repeated argument "file" reads "[file...]".
    return opt->get_required() ? name : "[" + name + "]";
}

void option_panels(std::ostream& out, const CLI::App& app, const OptionExtras& extras, int width) {
    Rows arguments;
    std::map<std::string, Rows> panels;
    // The map sorts groups by name, so the display order is kept here: the general panel first,
    // the others as their first visible option appears.
    std::vector<std::string> order = {OPTIONS_PANEL};
    std::vector<const CLI::Option*> options = app.get_options();
    // The help option ends its panel.
    std::stable_partition(options.begin(), options.end(),
                          [&](const CLI::Option* o) { return o != app.get_help_ptr(); });
    for (const CLI::Option* opt : options) {
        if (is_hidden(opt)) continue;
        if (is_argument(opt)) {
            arguments.emplace_back(argument_label(opt), opt->get_description());
            continue;
        }
        const std::string& group = opt->get_group();
        if (std::find(order.begin(), order.end(), group) == order.end()) order.push_back(group);
        panels[group].emplace_back(option_label(opt, extras), opt->get_description());
    }
    // The option panels of one help share their column.
    std::size_t longest = 0;
    // Must match the limit panel derives from the same 0.4 share, with 4 for indent and gap.
    // Longer labels get their own lines there, so they must not widen the column.
    const std::size_t limit = std::size_t(width * 0.4) - 4;
    for (const auto& [group, rows] : panels)
        for (const auto& row : rows)
            if (row.first.size() <= limit) longest = std::max(longest, row.first.size());
    panel(out, "Arguments", arguments, width, 0.25);
    // A group without rows, such as an empty general panel, prints nothing, not even its title.
    for (const auto& g : order) panel(out, g, panels[g], width, 0.4, false, longest);
}

void description(std::ostream& out, const CLI::App& app, int width) {
    out << "\n";
    for (const auto& line : wrap(app.get_description(), std::size_t(width) - 2))
        out << "  " << line << "\n";
}

}  // namespace

std::string usage_line(const CLI::App& command) {
    std::string usage = "Usage: zelkor " + command.get_name() + " [OPTIONS]";
    for (const CLI::Option* opt : command.get_options())
        if (is_argument(opt)) usage += " " + argument_label(opt);
    return usage;
}

std::string render_group_help(const CLI::App& app, const OptionExtras& extras, int width) {
    std::ostringstream out;
    out << "Usage: " << app.get_name() << " [OPTIONS] COMMAND [ARGS]...\n";
    description(out, app, width);
    option_panels(out, app, extras, width);
    for (const auto& [title, names] :
         {std::pair{BASIC_PANEL, &BASIC_COMMANDS}, std::pair{ADVANCED_PANEL, &ADVANCED_COMMANDS}}) {
        Rows rows;
        // The lists fix the order of the commands; a name the group does not have is left out.
        for (const auto& name : *names)
            if (const CLI::App* sub = find_command(app, name))
                rows.emplace_back(name, sub->get_description());
        // The fixed share gives both command panels the same column whatever their names: 16
        // characters at width 80.
        panel(out, title, rows, width, 0.25, true);
    }
    return out.str();
}

std::string render_command_help(const CLI::App& command, const OptionExtras& extras, int width) {
    std::ostringstream out;
    out << usage_line(command) << "\n";
    description(out, command, width);
    option_panels(out, command, extras, width);
    return out.str();
}

}  // namespace zelkor
