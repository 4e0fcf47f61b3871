// Many runs at once, all writing into one pipe: every run succeeds and every
// line arrives whole. HELLO_LOAD_RUNS sets how many (2000 by default) for
// each way of starting it.

#include "child.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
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

pid_t start(const std::vector<char*>& argv, const std::vector<char*>& envp, int out, int err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

struct Launch {
    std::string name;
    std::function<test::Invocation()> invocation;
};

test::Invocation as_built()
{
    return {{HELLO_PATH}, {}};
}

class Load : public testing::TestWithParam<Launch> {};

TEST_P(Load, ManyRunsIntoOnePipeGiveThatManyWholeLines)
{
    const std::size_t runs = runs_wanted();
    test::Invocation invocation = GetParam().invocation();
    const std::vector<char*> argv = test::exec_array(invocation.args);
    const std::vector<char*> envp = test::exec_array(invocation.env);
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

    std::vector<pid_t> pids;
    pids.reserve(runs);
    for (std::size_t i = 0; i < runs; ++i)
        pids.push_back(start(argv, envp, pipe.write.get(), err.get()));
    pipe.write.reset(); // the reader sees the end once every run has exited

    std::size_t succeeded = 0;
    for (const pid_t pid : pids) {
        int status = 0;
        if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            ++succeeded;
    }
    reader.join();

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
    testing::Values(Launch{"AsBuilt", as_built}, Launch{"UnbufferedOnEntry", test::unbuffered_hello}),
    [](const auto& info) { return info.param.name; });

} // namespace
