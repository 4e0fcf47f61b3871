// Nothing the program is given changes what it does: arguments, environment
// and standard input are never examined.

#include "child.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using test::Fd;
using test::Outcome;

// Standard input for one run, and a check that the run left it unread.
struct Stdin {
    Fd fd;
    std::function<void()> check_unread = [] {};
};

Stdin device(const char* path)
{
    return {test::open_file(path, O_RDONLY)};
}

struct Given {
    std::string name;
    test::Command command;
    std::function<Stdin()> stdin_source = [] { return device("/dev/null"); };
};

using test::PrintTo; // NOLINT(misc-unused-using-decls): GoogleTest finds it by argument-dependent lookup

class Ignores : public testing::TestWithParam<Given> {};

TEST_P(Ignores, WhatItIsGiven)
{
    const Given& given = GetParam();
    const std::string path = test::temp_path("out");
    const Fd out = test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    const Stdin in = given.stdin_source();

    const Outcome outcome = test::run_program({.in = in.fd.get(), .out = out.get()}, given.command);

    EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(test::read_file(path), "Hello, World!\n");
    in.check_unread();
}

test::Command with_args(const std::vector<std::string>& args)
{
    return test::hello_command(args, {"PATH=/usr/bin:/bin"});
}

test::Command with_env(std::vector<std::string> env)
{
    return test::hello_command({}, std::move(env));
}

Stdin pipe_with_data()
{
    auto pipe = std::make_shared<test::Pipe>(test::make_pipe());
    const std::string data = "do not read me\n";
    EXPECT_EQ(write(pipe->write.get(), data.data(), data.size()), static_cast<ssize_t>(data.size()));
    return {Fd{fcntl(pipe->read.get(), F_DUPFD_CLOEXEC, 0)},
        [pipe, data] { EXPECT_EQ(test::drain(pipe->read.get()), data); }};
}

// Left open with data in it; a reader of stdin would take the data.
Stdin terminal_with_typed_line()
{
    auto pty = std::make_shared<std::pair<Fd, Fd>>(test::make_pty());
    const std::string typed = "typed ahead\n";
    EXPECT_EQ(write(pty->first.get(), typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    return {Fd{fcntl(pty->second.get(), F_DUPFD_CLOEXEC, 0)},
        [pty, typed] { EXPECT_EQ(test::drain(pty->second.get()), typed); }};
}

// A writer that never writes nor closes: reading would block for ever.
Stdin pipe_that_never_ends()
{
    auto pipe = std::make_shared<test::Pipe>(test::make_pipe());
    return {Fd{fcntl(pipe->read.get(), F_DUPFD_CLOEXEC, 0)}, [pipe] {}};
}

Stdin regular_file()
{
    const std::string path = test::temp_path("stdin");
    {
        const Fd file = test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
        EXPECT_EQ(write(file.get(), "data\n", 5), 5);
    }
    Fd file = test::open_file(path, O_RDONLY);
    const int fd = file.get();
    // The run shares the file offset; reading would have moved it.
    return {std::move(file), [fd] { EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0); }};
}

std::vector<std::string> many(std::size_t count, const std::function<std::string(std::size_t)>& make)
{
    std::vector<std::string> items;
    items.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        items.push_back(make(i));
    return items;
}

// Half of what exec may take for arguments and environment together, which
// the stack limit sets (a quarter of it): each entry costs its bytes, its
// terminating zero and its pointer.
test::Command huge_env()
{
    const auto room = static_cast<std::size_t>(sysconf(_SC_ARG_MAX)) / 2;
    const std::string value(100, 'x');
    const std::size_t entry = std::string{"VAR00000="}.size() + value.size() + 1 + sizeof(char*);
    return with_env(many(room / entry, [&value](auto i) { return "VAR" + std::to_string(i) + "=" + value; }));
}

INSTANTIATE_TEST_SUITE_P(Arguments, Ignores,
    testing::Values(Given{"None", with_args({})},
        Given{"HelpAndVersion", with_args({"--help", "--version", "-h", "-V"})},
        Given{"DashesAndEmpty", with_args({"-", "--", ""})}, Given{"FormatDirectives", with_args({"%s%s%s%n", "%x"})},
        Given{"NotUtf8", with_args({"\xff\xfe\x80"})},
        Given{"Thousands", with_args(many(5000, [](auto i) { return "arg" + std::to_string(i); }))},
        Given{"VeryLong", with_args({std::string(100'000, 'a')})}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(Environment, Ignores,
    testing::Values(Given{"Empty", with_env({})},
        Given{"ForeignLocale", with_env({"LANG=de_DE.UTF-8", "LC_ALL=fr_FR.UTF-8", "LC_MESSAGES=ja_JP.UTF-8"})},
        Given{"PosixlyCorrect", with_env({"POSIXLY_CORRECT=1"})},
        Given{"MallocAndStdioTunables", with_env({"GLIBC_TUNABLES=glibc.malloc.check=3", "MALLOC_PERTURB_=165"})},
        Given{"Huge", huge_env()}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(StandardInput, Ignores,
    testing::Values(Given{"Closed", with_env({}), [] { return Stdin{}; }},
        Given{"Endless", with_env({}), [] { return device("/dev/zero"); }},
        Given{"PipeWithData", with_env({}), pipe_with_data},
        Given{"PipeThatNeverEnds", with_env({}), pipe_that_never_ends},
        Given{"Terminal", with_env({}), terminal_with_typed_line}, Given{"RegularFile", with_env({}), regular_file},
        Given{"Random", with_env({}), [] { return device("/dev/urandom"); }}),
    [](const auto& info) { return info.param.name; });

} // namespace
