// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// The manual page's examples and exit statuses, held to real runs of the
// program from a shell, as a reader would make them.

#include "child.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using test::Fd;
using test::Outcome;

// The page's source, uncompressed where it is installed compressed.
std::string page_source()
{
    const std::string path = test::temp_path("hello.1");
    const Fd out = test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    const Outcome outcome = test::run_program(
        {.out = out.get()}, {{"/bin/sh", "-c", "gzip -dcf \"$1\"", "sh", MANPAGE_PATH}, {"PATH=/usr/bin:/bin"}});
    EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
    return test::read_file(path);
}

// The lines of the page's section named heading, without the .SH line.
std::vector<std::string> section(const std::string& heading)
{
    std::istringstream page{page_source()};
    std::vector<std::string> lines;
    bool inside = false;
    for (std::string line; std::getline(page, line);) {
        if (line.starts_with(".SH "))
            inside = line == ".SH " + heading || line == ".SH \"" + heading + "\"";
        else if (inside)
            lines.push_back(line);
    }
    return lines;
}

// A line of roff text with the escapes this page uses made plain and its
// font changes dropped.
std::string plain(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
        } else if (text[i + 1] == 'f') {
            i += 2; // \fB, \fI, \fR, \fP
        } else if (text[i + 1] == '(') {
            const std::string_view name = text.substr(i + 2, 2);
            out += name == "lq" || name == "rq" ? "\"" : "\\(" + std::string{name};
            i += 3;
        } else {
            out += text[i + 1]; // \- and \e, say
            ++i;
        }
    }
    return out;
}

// What a line of the page shows: for a font macro (.B, .BR and the like),
// its arguments, run together where the fonts alternate.
std::string shown(std::string_view line)
{
    if (!line.starts_with('.'))
        return plain(line);
    const std::size_t space = line.find(' ');
    if (space == std::string_view::npos)
        return "";
    const bool alternating = space == 3;
    std::vector<std::string> arguments{""};
    bool quoted = false;
    for (const char c : line.substr(space + 1)) {
        if (c == '"')
            quoted = !quoted;
        else if (c == ' ' && !quoted)
            arguments.emplace_back();
        else
            arguments.back() += c;
    }
    std::string text;
    for (const std::string& argument : arguments)
        text += (text.empty() || alternating ? "" : " ") + argument;
    return plain(text);
}

// A directory holding hello, to put at the front of a shell's PATH.
std::string bin_dir()
{
    std::string dir = test::temp_path("bin");
    if (mkdir(dir.c_str(), 0700) == 0) {
        EXPECT_EQ(symlink(HELLO_PATH, (dir + "/hello").c_str()), 0);
    }
    return dir;
}

// A shell's command line, run with hello first on its PATH.
test::Command shell(const std::string& script)
{
    test::Command command = test::hello_command();
    command.args = {"/bin/sh", "-c", script};
    command.env.push_back("PATH=" + bin_dir() + ":/usr/bin:/bin");
    return command;
}

struct Example {
    std::string script; // the commands, a line each
    std::string transcript; // what they print
};

// Each .EX block of EXAMPLES: lines after "$ " are what the reader types,
// the others what the terminal shows.
std::vector<Example> examples()
{
    std::vector<Example> all;
    bool inside = false;
    for (const std::string& line : section("EXAMPLES")) {
        if (line == ".EX") {
            inside = true;
            all.emplace_back();
        } else if (line == ".EE") {
            inside = false;
        } else if (inside) {
            const std::string text = shown(line);
            if (text.starts_with("$ "))
                all.back().script += text.substr(2) + "\n";
            else
                all.back().transcript += text + "\n";
        }
    }
    return all;
}

TEST(Manual, ExamplesPrintWhatTheyShow)
{
    const std::vector<Example> all = examples();
    ASSERT_FALSE(all.empty()) << "the page has no examples";
    for (const Example& example : all) {
        SCOPED_TRACE(example.script);
        const std::string path = test::temp_path("example");
        const Fd out = test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
        const Outcome outcome = test::run_program({.out = out.get(), .err = out.get()}, shell(example.script));
        EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
        EXPECT_EQ(test::read_file(path), example.transcript);
    }
}

// Each status the page names, and a run that ends with it. Where the page
// says what a shell shows, that is what $? must hold; else the number.
struct Status : test::Row {
    std::string tag; // as the page shows it
    std::function<Outcome(const test::Command&)> run;
};

Outcome to_device(const test::Command& command, const char* path)
{
    const Fd out = test::open_file(path, O_WRONLY);
    return test::run_program({.out = out.get()}, command);
}

Outcome to_gone_reader(const test::Command& command)
{
    test::Pipe pipe = test::make_pipe();
    pipe.read.reset();
    return test::run_program({.out = pipe.write.get()}, command);
}

Outcome to_full_size_limit(const test::Command& command)
{
    const Fd out = test::open_file(test::temp_path("limited"), O_WRONLY | O_CREAT | O_TRUNC);
    return test::run_program({.out = out.get(), .limits = {{RLIMIT_FSIZE, 0}}}, command);
}

const std::vector<Status>& statuses()
{
    static const std::vector<Status> all{
        {{"Success"}, "0", [](const auto& command) { return to_device(command, "/dev/null"); }},
        {{"Failure"}, "1", [](const auto& command) { return to_device(command, "/dev/full"); }},
        {{"Sigpipe"}, "killed by SIGPIPE (a shell shows 141)", to_gone_reader},
        {{"Sigxfsz"}, "killed by SIGXFSZ (a shell shows 153)", to_full_size_limit}};
    return all;
}

TEST(Manual, NamesTheStatusesThatRunsEndWith)
{
    std::vector<std::string> tags;
    const std::vector<std::string> lines = section("EXIT STATUS");
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        if (lines[i] == ".TP")
            tags.push_back(shown(lines[i + 1]));
    std::vector<std::string> expected;
    for (const Status& status : statuses())
        expected.push_back(status.tag);
    EXPECT_EQ(tags, expected);
}

class ManualStatus : public testing::TestWithParam<Status> {};

TEST_P(ManualStatus, IsWhatAShellShows)
{
    const std::string& tag = GetParam().tag;
    const std::size_t shows = tag.find("a shell shows ");
    const std::string number = shows == std::string::npos ? tag : tag.substr(shows + 14, 3);
    // The shell says it on stderr, after any diagnostic: a file would meet
    // the same size limit as hello.
    const Outcome outcome = GetParam().run(shell("hello; echo $? >&2"));
    EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
    EXPECT_TRUE(outcome.err.ends_with("\n" + number + "\n") || outcome.err == number + "\n") << outcome.err;
}

INSTANTIATE_TEST_SUITE_P(Page, ManualStatus, testing::ValuesIn(statuses()), test::RowName{});

} // namespace
