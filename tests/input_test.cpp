// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Nothing the program is given changes what it does: arguments, environment
// and standard input are never examined.

#include "child.hpp"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

struct Given : test::Row {
    test::Command command;
    std::function<Stdin()> stdin_source = [] { return device("/dev/null"); };
};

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
    testing::Values(Given{{"None"}, with_args({})},
        Given{{"HelpAndVersion"}, with_args({"--help", "--version", "-h", "-V"})},
        Given{{"DashesAndEmpty"}, with_args({"-", "--", ""})},
        Given{{"FormatDirectives"}, with_args({"%s%s%s%n", "%x"})}, Given{{"NotUtf8"}, with_args({"\xff\xfe\x80"})},
        Given{{"Thousands"}, with_args(many(5000, [](auto i) { return "arg" + std::to_string(i); }))},
        Given{{"VeryLong"}, with_args({std::string(100'000, 'a')})}),
    test::RowName{});

INSTANTIATE_TEST_SUITE_P(Environment, Ignores,
    testing::Values(Given{{"Empty"}, with_env({})},
        Given{{"LocalesNotInstalled"}, with_env({"LANG=xx_XX.UTF-8", "LC_ALL=yy_YY.UTF-8", "LC_MESSAGES=zz_ZZ.UTF-8"})},
        Given{{"PosixlyCorrect"}, with_env({"POSIXLY_CORRECT=1"})},
        Given{{"MallocTunables"},
            with_env(
                {"GLIBC_TUNABLES=glibc.malloc.perturb=165:glibc.malloc.tcache_count=0:glibc.malloc.mmap_threshold=0",
                    "MALLOC_PERTURB_=90"})},
        Given{{"Huge"}, huge_env()}),
    test::RowName{});

INSTANTIATE_TEST_SUITE_P(StandardInput, Ignores,
    testing::Values(Given{{"Closed"}, with_env({}), [] { return Stdin{}; }},
        Given{{"Endless"}, with_env({}), [] { return device("/dev/zero"); }},
        Given{{"PipeWithData"}, with_env({}), pipe_with_data},
        Given{{"PipeThatNeverEnds"}, with_env({}), pipe_that_never_ends},
        Given{{"Terminal"}, with_env({}), terminal_with_typed_line}, Given{{"RegularFile"}, with_env({}), regular_file},
        Given{{"Directory"}, with_env({}), [] { return Stdin{test::open_file("/", O_RDONLY | O_DIRECTORY)}; }}),
    test::RowName{});

// A locale whose messages differ from C's: German, made with localedef in
// the test's scratch directory, for LOCPATH to point at.
struct Locale {
    std::string dir; // empty where it could not be made
    std::string why_not;
};

Locale make_german_locale()
{
    const std::string dir = test::temp_path("locales");
    if (mkdir(dir.c_str(), 0700) != 0)
        return {"", "cannot make " + dir};
    const Fd null = test::open_file("/dev/null", O_RDWR);
    const Outcome defined = test::run_program({.in = null.get(), .out = null.get()},
        {{LOCALEDEF_PATH, "-i", "de_DE", "-f", "UTF-8", dir + "/de_DE.UTF-8"}, {}});
    if (!defined.exited_with(0))
        return {"", "localedef cannot make de_DE.UTF-8 (Debian package locales): " + defined.describe()};
    const Outcome german = test::run_child({}, [&dir] {
        if (setenv("LOCPATH", dir.c_str(), 1) != 0 || std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
            _exit(1);
        std::fputs(std::strerror(ENOSPC), stderr);
        _exit(0);
    });
    if (!german.exited_with(0) || german.err == std::generic_category().message(ENOSPC))
        return {
            "", "the C library's German messages are not installed (Debian package libc-l10n): " + german.describe()};
    return {dir, ""};
}

// Neither the line nor the diagnostic changes with the locale the program
// is given, though that locale's messages are there to be had. Whether the
// program reads its locale at all is seen below, where it would.
TEST(GermanLocale, ChangesNeitherLineNorDiagnostic)
{
    const Locale german = make_german_locale();
    if (german.dir.empty())
        GTEST_SKIP() << german.why_not;
    const std::vector<std::string> env{"LOCPATH=" + german.dir, "LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8"};

    const std::string path = test::temp_path("out");
    const Fd file = test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    const Outcome delivered = test::run_program({.out = file.get()}, test::hello_command({}, env));
    EXPECT_TRUE(delivered.exited_with(0)) << delivered.describe();
    EXPECT_EQ(test::read_file(path), "Hello, World!\n");

    const Fd full = test::open_file("/dev/full", O_WRONLY);
    const Outcome refused = test::run_program({.out = full.get()}, test::hello_command({}, env));
    EXPECT_TRUE(refused.exited_with(1)) << refused.describe();
    EXPECT_EQ(refused.err, "hello: write error: No space left on device\n");
}

// Reading is caught where it happens. A static program starts with no
// loader, and makes no system call that opens, examines or reads a file,
// nor one that reads or waits for input; under a filter that kills it on
// any, it must still run. In a dynamically linked one, whose loader reads
// its libraries first, the guard preloaded ends the run on any call of the
// program's or its C++ runtime's that reads the environment or opens a
// file. Both are given a locale to set, and stdin with data.
std::vector<long> calls_that_read()
{
    std::vector<long> calls{SYS_openat, SYS_openat2, SYS_open_by_handle_at, SYS_newfstatat, SYS_fstat, SYS_statx,
        SYS_faccessat, SYS_faccessat2, SYS_getdents64, SYS_read, SYS_readv, SYS_pread64, SYS_preadv, SYS_preadv2,
        SYS_ppoll, SYS_pselect6, SYS_epoll_pwait, SYS_recvfrom, SYS_recvmsg};
#ifdef SYS_open
    // The older calls, which only some architectures have.
    calls.insert(
        calls.end(), {SYS_open, SYS_creat, SYS_stat, SYS_lstat, SYS_access, SYS_poll, SYS_select, SYS_epoll_wait});
#endif
    return calls;
}

struct Watched : test::Row {
    bool dynamic; // the guard, in test::dynamic_program(); else the filter
    const char* target;
    int status;
    std::string err;
};

class ReadsNothing : public testing::TestWithParam<Watched> {};

TEST_P(ReadsNothing, WhereReadingWouldHappen)
{
    const Watched& watched = GetParam();
    if (!watched.dynamic && !test::static_program())
        GTEST_SKIP() << test::not_static;
    if (watched.dynamic && test::dynamic_program() == nullptr)
        GTEST_SKIP() << test::no_dynamic_program;
    const std::string scratch{SCRATCH_DIR};
    const std::vector<std::string> env{
        "LANG=de_DE.UTF-8", "LC_ALL=de_DE.UTF-8", "LOCPATH=" + scratch, "HOME=" + scratch, "PATH=/usr/bin:/bin"};
    test::Command command =
        watched.dynamic ? test::dynamic_hello({}, {INPUT_GUARD_PATH}) : test::hello_command({"--help"});
    if (watched.dynamic)
        command.args.emplace_back("--help");
    command.env.insert(command.env.end(), env.begin(), env.end());
    const Stdin in = pipe_with_data();
    const std::string path = test::temp_path("out");
    const Fd out = test::open_file(watched.target == nullptr ? path : watched.target, O_WRONLY | O_CREAT | O_TRUNC);
    test::Setup setup{.in = in.fd.get(), .out = out.get()};
    if (!watched.dynamic)
        setup.forbidden_calls = calls_that_read();

    const Outcome outcome = test::run_program(setup, command);
    if (outcome.exited_with(test::cannot_set_up))
        GTEST_SKIP() << outcome.err;
    EXPECT_TRUE(outcome.exited_with(watched.status)) << outcome.describe();
    EXPECT_EQ(outcome.err, watched.err);
    if (watched.target == nullptr) {
        EXPECT_EQ(test::read_file(path), "Hello, World!\n");
    }
    in.check_unread();
}

INSTANTIATE_TEST_SUITE_P(Runs, ReadsNothing,
    testing::Values(Watched{{"Static"}, false, nullptr, 0, ""},
        Watched{{"StaticRefused"}, false, "/dev/full", 1, "hello: write error: No space left on device\n"},
        Watched{{"Dynamic"}, true, nullptr, 0, ""},
        Watched{{"DynamicRefused"}, true, "/dev/full", 1, "hello: write error: No space left on device\n"}),
    test::RowName{});

// The dynamic loader's own variables, which it obeys before the program
// runs, as it does for every dynamically linked program; a static program
// starts without a loader, and none of them changes what it does. Each
// dynamic run exits 0, whatever became of the line.
struct LoaderVariable : test::Row {
    std::vector<std::string> env;
    // And LD_DEBUG_OUTPUT naming a log, which, with stdin open, takes
    // stdout's descriptor.
    bool stdout_closed;
    std::string dynamic_out_has; // what the dynamic run's stdout, or log, must hold
    bool dynamic_line; // whether that ends with the line
    bool dynamic_says_something; // on stderr
};

// What the run wrote to stdout, or to the one log in dir where stdout was
// closed.
std::string written(const std::string& out, const std::string& dir)
{
    for (const auto& entry : std::filesystem::directory_iterator{dir})
        return test::read_file(entry.path());
    return test::read_file(out);
}

class LoaderVariables : public testing::TestWithParam<LoaderVariable> {};

TEST_P(LoaderVariables, ChangeNothingStaticAndWhatTheLoaderSaysDynamic)
{
    const LoaderVariable& variable = GetParam();
    for (const bool dynamic : {false, true}) {
        const char* program = dynamic ? test::dynamic_program() : (test::static_program() ? HELLO_PATH : nullptr);
        if (program == nullptr)
            continue;
        const std::string dir = test::temp_path(variable.name + (dynamic ? "-dynamic" : "-static"));
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
        const std::string path = dir + "-out";
        const Fd out = variable.stdout_closed ? Fd{} : test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
        test::Command command = test::hello_command({}, variable.env);
        command.args[0] = program;
        if (variable.stdout_closed)
            command.env.push_back("LD_DEBUG_OUTPUT=" + dir + "/log");
        const Fd in = test::open_file("/dev/null", O_RDONLY);
        const Outcome outcome = test::run_program({.in = in.get(), .out = out.get()}, command);
        const std::string got = written(path, dir);
        if (!dynamic) {
            EXPECT_TRUE(outcome.exited_with(variable.stdout_closed ? 1 : 0)) << outcome.describe();
            EXPECT_EQ(outcome.err, variable.stdout_closed ? "hello: write error: Bad file descriptor\n" : "");
            EXPECT_EQ(got, variable.stdout_closed ? "" : "Hello, World!\n");
            continue;
        }
        EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
        EXPECT_NE(got.find(variable.dynamic_out_has), std::string::npos) << got;
        EXPECT_EQ(got.ends_with("Hello, World!\n"), variable.dynamic_line) << got;
        EXPECT_EQ(outcome.err.empty(), !variable.dynamic_says_something) << outcome.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Environment, LoaderVariables,
    testing::Values(
        LoaderVariable{{"TraceLoadedObjects"}, {"LD_TRACE_LOADED_OBJECTS=1"}, false, "libc.so.6", false, false},
        LoaderVariable{{"DebugHelp"}, {"LD_DEBUG=help"}, false, "LD_DEBUG", false, false},
        LoaderVariable{{"ShowAuxv"}, {"LD_SHOW_AUXV=1"}, false, "AT_", true, false},
        LoaderVariable{{"PreloadMissing"}, {"LD_PRELOAD=/nonexistent.so"}, false, "", true, true},
        LoaderVariable{{"DebugOutputStdoutClosed"}, {"LD_DEBUG=libs"}, true, "", true, false}),
    test::RowName{});

// A static program has no loader, but its C library's start-up reads some
// variables before main, among them GLIBC_TUNABLES, which can stop it
// before it writes anything, and LD_LIBRARY_PATH, kept for dlopen, which
// takes stack in proportion to its directories. A run it stops has no line
// and never status 0.
struct StartUpVariable : test::Row {
    std::vector<std::string> env;
    rlim_t stack; // RLIM_INFINITY: the limit the tests run under
    bool stops;
};

class StaticStartUp : public testing::TestWithParam<StartUpVariable> {};

TEST_P(StaticStartUp, ReadsTheCLibrarysOwnVariables)
{
    if (!test::static_program())
        GTEST_SKIP() << test::not_static;
    const StartUpVariable& variable = GetParam();
    const std::string path = test::temp_path("out");
    const Fd out = test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    test::Setup setup{.out = out.get()};
    if (variable.stack != RLIM_INFINITY)
        setup.limits.emplace_back(RLIMIT_STACK, variable.stack);
    const Outcome outcome = test::run_program(setup, test::hello_command({}, variable.env));
    if (variable.stops) {
        EXPECT_FALSE(outcome.exited_with(0)) << outcome.describe();
        EXPECT_EQ(test::read_file(path), "");
    } else {
        EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
        EXPECT_EQ(test::read_file(path), "Hello, World!\n");
    }
}

// 10,000 directories, some 59 KB: with 100 KiB of stack the start-up has
// too little room to lay them out, though the same bytes under another name
// leave enough.
std::string library_path()
{
    std::string path;
    for (int i = 0; i < 10'000; ++i)
        path += (i == 0 ? "/" : ":/") + std::to_string(i);
    return path;
}

INSTANTIATE_TEST_SUITE_P(Environment, StaticStartUp,
    testing::Values(StartUpVariable{{"TunableOutOfRange"},
                        {"GLIBC_TUNABLES=glibc.rtld.optional_static_tls=1000000000000"}, RLIM_INFINITY, true},
        StartUpVariable{{"TunableFarOutOfRange"},
            {"GLIBC_TUNABLES=glibc.rtld.optional_static_tls=18446744073709550000"}, RLIM_INFINITY, true},
        StartUpVariable{{"LibraryPathOfManyDirectoriesWithLittleStack"}, {"LD_LIBRARY_PATH=" + library_path()},
            rlim_t{100} * 1024, true},
        StartUpVariable{{"SameBytesUnderAnotherNameWithLittleStack"}, {"NOT_LD_LIBRARY_PATH=" + library_path()},
            rlim_t{100} * 1024, false}),
    test::RowName{});

} // namespace
