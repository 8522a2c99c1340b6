// SPDX-License-Identifier: MIT
// Every program's --help and its manual page name the same options, and every program answers
// --version with the project's one version, without a window or a display.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "brelvon/Version.h"
#include "tests/support/ChildProcess.h"

namespace {

using Options = std::set<std::string>;

struct Program {
    const char* binary;
    const char* page;  // in packaging/man
};

const Program kPrograms[] = {
    {"Test_BRELVON", "Test_BRELVON.1"}, {"autocall", "autocall.1"},
    {"regsvr32", "brelvon-regsvr32.1"}, {"brelvon-ports", "brelvon-ports.1"},
    {"stage-sim", "stage-sim.1"},
};

// No display at all: a program that opened its window would fail here.
const ChildOptions kNoDisplay{
    {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}},
    "",
    true};

// The option words of a text: "--name", "-x", "/x", "/?" and a lone "--", cut at blanks,
// brackets, bars and commas.
void addOptions(const std::string& text, Options& options)
{
    std::string word;
    const auto take = [&] {
        const bool longOption = word.size() > 2 && word.rfind("--", 0) == 0 &&
                                std::isalpha(static_cast<unsigned char>(word[2]));
        const bool shortOption =
            word.size() == 2 && (word[0] == '-' || word[0] == '/') &&
            (std::isalpha(static_cast<unsigned char>(word[1])) || word[1] == '?');
        if (longOption || shortOption || word == "--") options.insert(word);
        word.clear();
    };
    for (const char c : text) {
        if (std::string_view(" \t[](),|").find(c) != std::string_view::npos) {
            take();
        } else {
            word += c;
        }
    }
    take();
}

// In --help: the usage lines and the lines of the option lists (those that start with an
// option after their indent).
Options helpOptions(const std::string& help, const std::string& program)
{
    Options options;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string::npos) continue;
        const std::string rest = line.substr(start);
        const bool usage = rest.rfind("Usage:", 0) == 0 || rest.rfind("usage:", 0) == 0 ||
                           (start > 0 && rest.rfind(program + " ", 0) == 0);
        const bool optionList = start > 0 && (rest[0] == '-' || rest[0] == '/');
        if (usage || optionList) addOptions(rest, options);
    }
    return options;
}

// A roff line as text: no request name, no font changes, no quotes, "\-" as '-'.
std::string plain(std::string line)
{
    if (!line.empty() && line[0] == '.') {
        const auto blank = line.find(' ');
        line = blank == std::string::npos ? "" : line.substr(blank + 1);
    }
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            if (line[i + 1] == '-') out += '-';
            if (line[i + 1] == 'f') ++i;  // \fB and the like
            ++i;
        } else if (line[i] != '"') {
            out += line[i];
        }
    }
    return out;
}

// In the page: the SYNOPSIS, and every tag of an indented list (.TP, .TQ).
Options pageOptions(const std::string& path)
{
    Options options;
    std::ifstream page(path);
    bool synopsis = false;
    bool tag = false;
    for (std::string line; std::getline(page, line);) {
        if (line.rfind(".SH", 0) == 0) {
            synopsis = line.find("SYNOPSIS") != std::string::npos;
            continue;
        }
        if (line.rfind(".TP", 0) == 0 || line.rfind(".TQ", 0) == 0) {
            tag = true;
            continue;
        }
        if (synopsis || tag) addOptions(plain(line), options);
        tag = false;
    }
    return options;
}

TEST(ManualPages, NameTheOptionsThatHelpNames)
{
    for (const auto& program : kPrograms) {
        const ChildResult help = runChild({binPath(program.binary), "--help"}, kNoDisplay);
        ASSERT_EQ(help.exitCode, 0) << program.binary << ": " << help.err;
        const Options fromHelp = helpOptions(help.out, program.binary);
        const std::string page = std::string(BRELVON_SOURCE_DIR) + "/packaging/man/" + program.page;
        ASSERT_TRUE(std::ifstream(page).good()) << page;
        const Options fromPage = pageOptions(page);
        EXPECT_TRUE(fromHelp.count("--help") && fromHelp.count("--version"))
            << program.binary << ": " << ::testing::PrintToString(fromHelp);
        EXPECT_EQ(fromHelp, fromPage) << program.binary << ": --help (left) and " << program.page;
    }
}

TEST(ManualPages, EveryProgramAnswersVersionWithTheProjectsOneVersion)
{
    for (const auto& program : kPrograms) {
        const ChildResult run = runChild({binPath(program.binary), "--version"}, kNoDisplay);
        EXPECT_EQ(run.exitCode, 0) << program.binary << ": " << run.err;
        EXPECT_EQ(run.out, std::string(program.binary) + " (BRELVON) " BRELVON_VERSION "\n");
        EXPECT_EQ(run.err, "") << program.binary;
    }
}

TEST(ManualPages, TheOperatorProgramPrintsItsUsageWithoutOpeningTheWindow)
{
    for (const char* option : {"--help", "-h"}) {
        const ChildResult run = runChild({binPath("Test_BRELVON"), option}, kNoDisplay);
        EXPECT_EQ(run.exitCode, 0) << option << ": " << run.err;
        EXPECT_EQ(run.out.rfind("Usage: Test_BRELVON", 0), 0u) << option << ": " << run.out;
        EXPECT_EQ(run.err, "") << option;
    }
}

}  // namespace
