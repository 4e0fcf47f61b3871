// Where the greeting goes: targets that must receive exactly the line, and
// faults that must end in the diagnostic and status 1.

#include "child.hpp"

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>

namespace {

using test::Fd;
using test::Outcome;

const std::string line = "Hello, World!\n";

// One run of hello and whatever reached its output's far end.
struct Delivery {
    Outcome outcome;
    std::string received;
};

Delivery to_file(const std::vector<std::pair<int, rlim_t>>& limits = {})
{
    const std::string path = test::temp_path("out");
    const Fd file = test::open_file(path, O_WRONLY | O_CREAT | O_TRUNC);
    Outcome outcome = test::run_hello({.out = file.get(), .ignored_signals = {SIGXFSZ}, .limits = limits});
    return {outcome, test::read_file(path)};
}

Delivery to_pipe()
{
    const test::Pipe pipe = test::make_pipe();
    Outcome outcome = test::run_hello({.out = pipe.write.get()});
    return {outcome, test::drain(pipe.read.get())};
}

struct Target {
    std::string name;
    std::function<Delivery()> run;
    std::string expected;
};

class Delivers : public testing::TestWithParam<Target> {};

TEST_P(Delivers, ExactlyTheLineWithStatusZero)
{
    const auto [outcome, received] = GetParam().run();
    EXPECT_TRUE(outcome.exited_with(0)) << outcome.describe();
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(received, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Targets, Delivers,
    testing::Values(Target{"RegularFile", [] { return to_file(); }, line}, Target{"Pipe", to_pipe, line}),
    [](const auto& info) { return info.param.name; });

// A run whose output is refused must say why on stderr and exit 1.
struct Fault {
    std::string name;
    std::function<Outcome()> run;
    std::string reason;
};

Outcome to_device(const char* path)
{
    const Fd device = test::open_file(path, O_WRONLY);
    return test::run_hello({.out = device.get()});
}

Outcome to_gone_reader(std::vector<int> ignored)
{
    test::Pipe pipe = test::make_pipe();
    pipe.read.reset();
    return test::run_hello({.out = pipe.write.get(), .ignored_signals = std::move(ignored)});
}

class Fails : public testing::TestWithParam<Fault> {};

TEST_P(Fails, WithTheDiagnosticAndStatusOne)
{
    const Outcome outcome = GetParam().run();
    EXPECT_TRUE(outcome.exited_with(1)) << outcome.describe();
    EXPECT_EQ(outcome.err, "hello: write error: " + GetParam().reason + "\n");
}

INSTANTIATE_TEST_SUITE_P(Faults, Fails,
    testing::Values(Fault{"FullDevice", [] { return to_device("/dev/full"); }, "No space left on device"},
        Fault{"ClosedStdout", [] { return test::run_hello({.out = -1}); }, "Bad file descriptor"},
        Fault{"PipeReaderGone", [] { return to_gone_reader({SIGPIPE}); }, "Broken pipe"}),
    [](const auto& info) { return info.param.name; });

TEST(SigpipeAtDefault, KillsSilentlyWhenTheReaderIsGone)
{
    const Outcome outcome = to_gone_reader({});
    EXPECT_TRUE(outcome.killed_by(SIGPIPE)) << outcome.describe();
    EXPECT_EQ(outcome.err, "");
}

} // namespace
