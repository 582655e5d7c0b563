/*
 * Checks shell completion from the suggestion engine up to the bash script a user would source. A
 * small hand-built model feeds complete_words, whose items format_completions turns into text, and
 * run_completion_request is tested as the two joined behind a shell name and a separator. The last
 * fixture takes the generated bash script and runs it in a real bash, with a tiny shell program in
 * place of zelkor, so quoting and word passing are tested by the shell itself.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/arg_types.h"
#include "cli/completion.h"

namespace zelkor {
namespace {

using Args = std::vector<std::string>;

// Drops the descriptions but keeps the order, so the expected lists below also fix the order of
// suggestions.
Args values(const std::vector<CompletionItem>& items) {
    Args out;
    for (const auto& item : items) out.push_back(item.value);
    return out;
}

// Each spelling is a key of its own, so a short alias gets values only if it is registered too.
// --flash-size takes a value but has no completer, which one of the cases below relies on.
CompletionModel test_model() {
    CompletionModel model;
    model.group_options = {"--chip", "-c", "--port", "-p", "--baud", "-b", "--no-stub"};
    model.commands = {"write-flash", "read-flash", "read-mac"};
    model.command_options["write-flash"] = {"--diff-with", "--compress", "--flash-size"};
    model.value_options = {"--chip", "-c", "--port", "-p", "--baud", "-b", "--flash-size"};
    // substr clamps its length, so typed text longer than a device name compares unequal instead
    // of reading past the end.
    const ValueCompleter ports = [](std::string_view typed) {
        std::vector<CompletionItem> items;
        for (const char* device : {"/dev/ttyACM0", "/dev/ttyUSB0"})
            if (std::string_view(device).substr(0, typed.size()) == typed) items.push_back({device, "a port"});
        return items;
    };
    model.value_completers["--port"] = ports;
    model.value_completers["-p"] = ports;
    model.value_completers["--baud"] = complete_baud_rate;
    model.value_completers["-b"] = complete_baud_rate;
    // Static storage lets the captureless lambda use the list and keeps it alive after this
    // function returns the model.
    static const Args chips = {"auto", "orv20", "orv20m2"};
    model.value_completers["--chip"] = [](std::string_view typed) { return complete_choices(chips, typed); };
    return model;
}

TEST(CompleteWords, OffersOptionsCommandsAndOptionValuesInPlace) {
    const auto model = test_model();
    // words are the finished words before the cursor and incomplete is the one being typed.
    // Suggestions replace that whole word, so whatever is joined to the value must come back with
    // it: "=" yields "=auto", and "--chip=orv20" yields "--chip=orv20m2". When the "=" is already
    // a finished word, the plain value is expected.
    struct Case {
        const char* name;
        Args words;
        const char* incomplete;
        Args expected;
    } cases[] = {
        {"commands", {}, "read-", {"read-flash", "read-mac"}},
        {"group options", {}, "--p", {"--port"}},
        {"command options", {"write-flash"}, "--c", {"--compress"}},
        {"port value", {"--port"}, "/dev/ttyA", {"/dev/ttyACM0"}},
        {"short option value", {"-p"}, "", {"/dev/ttyACM0", "/dev/ttyUSB0"}},
        {"bash splits at =", {"--port", "="}, "/dev/ttyU", {"/dev/ttyUSB0"}},
        {"bash word =", {"--chip"}, "=", {"=auto", "=orv20", "=orv20m2"}},
        {"joined word", {}, "--chip=orv20", {"--chip=orv20", "--chip=orv20m2"}},
        {"baud rates whatever typed", {"-b"}, "9", {"9600", "115200", "230400", "460800", "576000", "921600"}},
        {"values are not commands", {"--port", "read-mac"}, "--c", {"--chip"}},
        {"after the command, files", {"write-flash", "0x0"}, "", {}},
        {"value without a completer", {"write-flash", "--flash-size"}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(values(complete_words(model, c.words, c.incomplete)), c.expected);
    }
}

TEST(CompleteWords, AFailingPortListOffersNothing) {
    auto model = test_model();
    // The completer runs inside complete_words, so its exception has to end there as an empty list
    // rather than reach the shell prompt.
    model.value_completers["--port"] = [](std::string_view) -> std::vector<CompletionItem> {
        throw std::runtime_error("no ports");
    };
    EXPECT_TRUE(complete_words(model, Args{"--port"}, "").empty());
}

TEST(FormatCompletions, WritesOneLinePerValueWithZshDescriptions) {
    // A value with a line break can't be written as one line and is dropped for both shells. In
    // zsh output the first bare colon separates value from description, so colons in a value are
    // escaped while those in the description stay as they are.
    const std::vector<CompletionItem> items = {{"/dev/ttyACM0", "Description: x, VID: 1, PID: 2"},
                                               {"socket://host:4000", ""},
                                               {"bad\nname", ""}};
    EXPECT_EQ(format_completions("bash", items), "/dev/ttyACM0\nsocket://host:4000\n");
    EXPECT_EQ(format_completions("zsh", items),
              "/dev/ttyACM0:Description: x, VID: 1, PID: 2\nsocket\\://host\\:4000\n");
}

TEST(RunCompletionRequest, AnswersWellFormedRequestsOnly) {
    const auto model = test_model();
    // The request is the shell name, "--", then the typed words, the last of which is the one to
    // complete.
    EXPECT_EQ(run_completion_request(model, Args{"bash", "--", "--port", "/dev/ttyU"}), "/dev/ttyUSB0\n");
    EXPECT_EQ(run_completion_request(model, Args{"bash", "--", "read-m"}), "read-mac\n");
    // An unknown shell, an absent separator and an empty request all give empty output instead of
    // an exception.
    EXPECT_EQ(run_completion_request(model, Args{"fish", "--", "read-m"}), "");
    EXPECT_EQ(run_completion_request(model, Args{"bash", "read-m"}), "");
    EXPECT_EQ(run_completion_request(model, Args{}), "");
}

TEST(CompletionScript, KnowsBashAndZshOnly) {
    EXPECT_NE(completion_script("bash").find("complete -o default -F _zelkor_complete zelkor"), std::string::npos);
    EXPECT_NE(completion_script("zsh").find("compdef _zelkor zelkor"), std::string::npos);
    try {
        completion_script("fish");
        // Reached only if nothing was thrown, so a silently accepted shell fails the test.
        FAIL();
    } catch (const UsageError& e) {
        EXPECT_STREQ(e.what(), "Unknown shell 'fish'. Supported shells are bash and zsh.");
    }
}

// Runs the bash script against a stand-in program that echoes its arguments, one per line.
class BashCompletionScript : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() / ("zelkor_completion_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        const auto program = dir_ / "zelkor";
        // The temporary stream closes at the end of the statement, so the program is fully written
        // before it is made executable and run.
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\"\n";
        std::filesystem::permissions(program, std::filesystem::perms::owner_all);
        std::ofstream(dir_ / "completion.bash") << completion_script("bash");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // COMPREPLY after completing the last of words.
    Args complete(const std::string& words_assignment, int cword) {
        // Setting COMP_WORDS and COMP_CWORD by hand does what bash does before it calls a
        // completion function. The words are pasted in as shell source, so quotes in them group
        // text. The brackets make empty entries visible, but printf also prints one "[]" when
        // COMPREPLY has no entries.
        const std::string script = "PATH='" + dir_.string() + "':$PATH; source '" + (dir_ / "completion.bash").string() +
                                   "'; COMP_WORDS=(" + words_assignment + "); COMP_CWORD=" + std::to_string(cword) +
                                   "; _zelkor_complete; printf '[%s]\\n' \"${COMPREPLY[@]}\"";
        // Passing the script through the environment keeps the shell started by popen from
        // interpreting its quotes and dollar signs.
        const std::string command = "bash --norc --noprofile -c \"$ZELKOR_TEST_SCRIPT\"";
        ::setenv("ZELKOR_TEST_SCRIPT", script.c_str(), 1);
        Args lines;
        if (std::FILE* out = ::popen(command.c_str(), "r")) {
            std::array<char, 512> buffer{};
            // A line longer than 511 bytes, newline included, would come back as several entries.
            while (std::fgets(buffer.data(), int(buffer.size()), out)) {
                std::string line(buffer.data());
                if (!line.empty() && line.back() == '\n') line.pop_back();
                lines.push_back(line);
            }
            ::pclose(out);
        }
        ::unsetenv("ZELKOR_TEST_SCRIPT");
        return lines;
    }

    std::filesystem::path dir_;
};

TEST_F(BashCompletionScript, PassesTheTypedWordsAsArgumentsAndReadsOneSuggestionPerLine) {
    // The space and the star must survive as one argument, neither split nor expanded as a file
    // pattern, on the way out and back.
    EXPECT_EQ(complete("zelkor --port '/dev/tty USB*'", 2),
              (Args{"[__complete]", "[bash]", "[--]", "[--port]", "[/dev/tty USB*]"}));
    EXPECT_EQ(complete("zelkor read-mac ''", 2), (Args{"[__complete]", "[bash]", "[--]", "[read-mac]", "[]"}));
}

}  // namespace
}  // namespace zelkor
