// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Many runs at once, all writing into one pipe: every run succeeds and every
// line arrives whole. HELLO_LOAD_RUNS sets how many (2000 by default) for
// each way of starting it.

#include "child.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::size_t runs_wanted()
{
    const char* runs = std::getenv("HELLO_LOAD_RUNS");
    return runs != nullptr && *runs != '\0' ? std::stoul(runs) : 2000;
}

// Few enough for a user's process limit, many enough that runs overlap.
constexpr std::size_t most_alive = 64;

// The pid of the new run, or the error that kept it from starting.
struct Start {
    pid_t pid = -1;
    int error = 0;
};

// Each run starts as test::run_child starts its children: SIGPIPE and
// SIGXFSZ at their defaults, nothing blocked, whatever the runner has set.
Start start(const std::vector<char*>& argv, const std::vector<char*>& envp, int out, int err)
{
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    return {pid, error};
}

bool exited_zero(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Launch : test::Row {
    std::function<test::Command()> command;
    bool needs_dynamic = false;
};

test::Command as_built()
{
    return test::hello_command();
}

class Load : public testing::TestWithParam<Launch> {};

TEST_P(Load, ManyRunsIntoOnePipeGiveThatManyWholeLines)
{
    if (GetParam().needs_dynamic && test::dynamic_program() == nullptr)
        GTEST_SKIP() << test::no_dynamic_program;
    const std::size_t runs = runs_wanted();
    test::Command command = GetParam().command();
    const std::vector<char*> argv = test::exec_array(command.args);
    const std::vector<char*> envp = test::exec_array(command.env);
    test::Pipe pipe = test::make_pipe();
    const std::string err_path = test::temp_path("load-stderr");
    const test::Fd err = test::open_file(err_path, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND);

    std::string received;
    std::thread reader{[&received, fd = pipe.read.get()] {
        std::array<char, 65536> buffer{};
        ssize_t got = 0;
        while ((got = read(fd, buffer.data(), buffer.size())) != 0)
            if (got > 0)
                received.append(buffer.data(), static_cast<std::size_t>(got));
            else if (errno != EINTR)
                break;
    }};

    // Reaped oldest first as the runs go on, so that no more than
    // most_alive are alive at once.
    std::deque<pid_t> alive;
    std::size_t succeeded = 0;
    std::vector<int> start_errors;
    for (std::size_t i = 0; i < runs; ++i) {
        if (alive.size() == most_alive) {
            succeeded += exited_zero(alive.front()) ? 1 : 0;
            alive.pop_front();
        }
        const Start run = start(argv, envp, pipe.write.get(), err.get());
        if (run.error != 0)
            start_errors.push_back(run.error);
        else
            alive.push_back(run.pid);
    }
    pipe.write.reset(); // the reader sees the end once every run has exited
    for (const pid_t pid : alive)
        succeeded += exited_zero(pid) ? 1 : 0;
    reader.join();

    EXPECT_TRUE(start_errors.empty()) << start_errors.size() << " runs did not start, the first with errno "
                                      << start_errors.front() << ": " << std::strerror(start_errors.front());
    EXPECT_EQ(succeeded, runs);
    EXPECT_EQ(test::read_file(err_path), "");
    const std::string line = "Hello, World!\n";
    ASSERT_EQ(received.size(), runs * line.size());
    std::size_t whole = 0;
    for (std::size_t at = 0; at < received.size(); at += line.size())
        whole += received.compare(at, line.size(), line) == 0 ? 1 : 0;
    EXPECT_EQ(whole, runs);
}

// Unbuffered on entry, a line written in two pieces could be split by another
// run's line.
INSTANTIATE_TEST_SUITE_P(Starts, Load,
    testing::Values(Launch{{"AsBuilt"}, as_built}, Launch{{"UnbufferedOnEntry"}, test::unbuffered_hello, true}),
    test::RowName{});

} // namespace
