// The argument types as CLI11 validators, and the pre-pass and completion views of a CLI11 app.
//
// A validator replaces the typed text by the type's canonical text (see arg_types.h), so the
// option can be bound to a plain variable (int64_t, uint32_t, std::string) and a command can call
// the converter again on the stored text for the typed value (SizeArg, SpiConnection) without a
// second warning or failure. A BadParameter becomes CLI11's ValidationError "{option}: {message}".
#pragma once

#include <CLI/CLI.hpp>

#include <set>
#include <string>
#include <utility>

#include "cli/arg_types.h"
#include "cli/command.h"
#include "cli/completion.h"
#include "cli/options.h"

namespace zelkor {

namespace cli11_detail {

inline std::string canonical_text(int64_t value) { return std::to_string(value); }
inline std::string canonical_text(uint32_t value) { return std::to_string(value); }
inline std::string canonical_text(std::string value) { return value; }
inline std::string canonical_text(const SizeArg& value) {
    if (const auto* n = std::get_if<int64_t>(&value)) return std::to_string(*n);
    return std::get<std::string>(value);
}
inline std::string canonical_text(const SpiConnection& value) { return to_string(value); }

}  // namespace cli11_detail

// Any converter with convert(std::string_view) as a CLI11 transform.
template <typename Type>
CLI::Validator as_validator(Type type, std::string type_name) {
    return CLI::Validator(
        [type = std::move(type)](std::string& value) -> std::string {
            try {
                value = cli11_detail::canonical_text(type.convert(value));
            } catch (const BadParameter& e) {
                return e.what();
            }
            return {};
        },
        std::move(type_name));
}

// Whether help and completion leave the option out.
inline bool is_hidden(const CLI::Option* option) {
    return option->get_group().empty() || option->get_group() == HIDDEN_PANEL;
}

// The upper-cased type name as help shows it ("integer" -> "INTEGER").
inline std::string type_placeholder(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The pre-pass view of an app: every option's names and whether it takes no value, one value or
// (for the names in eat_all) every following value; the names of all commands, hidden ones too.
inline CommandLineShape command_line_shape(const CLI::App& app, const std::set<std::string>& eat_all) {
    const auto shapes_of = [&](const CLI::App& scope) {
        std::vector<OptionShape> shapes;
        for (const CLI::Option* option : scope.get_options()) {
            OptionShape shape;
            for (const auto& name : option->get_lnames()) shape.names.push_back("--" + name);
            for (const auto& name : option->get_snames()) shape.names.push_back("-" + name);
            if (shape.names.empty()) continue;  // a positional
            const bool is_eat_all = std::any_of(shape.names.begin(), shape.names.end(),
                                                [&](const std::string& n) { return eat_all.count(n) > 0; });
            shape.kind = is_eat_all                               ? OptionShape::Kind::EAT_ALL
                         : option->get_items_expected_max() == 0 ? OptionShape::Kind::FLAG
                                                                  : OptionShape::Kind::VALUE;
            shapes.push_back(std::move(shape));
        }
        return shapes;
    };
    CommandLineShape shape;
    shape.group_options = shapes_of(app);
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        shape.commands.push_back(sub->get_name());
        shape.command_options[sub->get_name()] = shapes_of(*sub);
    }
    return shape;
}

// The completion view of an app: options and visible commands; value_completers are the caller's.
inline CompletionModel completion_model(const CLI::App& app) {
    CompletionModel model;
    const auto names_of = [&](const CLI::App& scope) {
        std::vector<std::string> names;
        for (const CLI::Option* option : scope.get_options()) {
            if (option->get_items_expected_max() > 0) {
                for (const auto& name : option->get_lnames()) model.value_options.insert("--" + name);
                for (const auto& name : option->get_snames()) model.value_options.insert("-" + name);
            }
            if (is_hidden(option)) continue;
            for (const auto& name : option->get_lnames()) names.push_back("--" + name);
            for (const auto& name : option->get_snames()) names.push_back("-" + name);
        }
        return names;
    };
    model.group_options = names_of(app);
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_group().empty()) continue;  // hidden
        model.commands.push_back(sub->get_name());
        model.command_options[sub->get_name()] = names_of(*sub);
    }
    return model;
}

}  // namespace zelkor
