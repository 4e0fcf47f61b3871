// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Start-up benchmark: starts hello and reference programs many times each,
// in rounds that start every program once, in a fresh random order, and
// reports the median cost of one exec. Interleaved, a drift in the
// machine's speed hits them all alike; in a random order, no program always
// follows the same one, nor itself, whose pages the one before would leave
// warm.

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Every program runs with the same small environment, so that neither the
// timings nor the instruction count depend on the caller's.
std::array<char*, 2> environment{const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};

struct Program {
    std::string label;
    std::string path;
    std::vector<double> usec_per_exec{};
    std::vector<long> minor_faults{};
};

[[noreturn]] void fail(const std::string& what, int error)
{
    throw std::system_error{error, std::generic_category(), what};
}

// Starts args with its standard streams on /dev/null, but for stdout (or
// stderr, if to_stderr) on out_fd when one is given; returns the pid.
pid_t spawn(const std::vector<std::string>& args, int out_fd = -1, bool to_stderr = false)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {0, 1, 2}) {
        if (out_fd >= 0 && fd == (to_stderr ? 2 : 1))
            posix_spawn_file_actions_adddup2(&actions, out_fd, fd);
        else
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }

    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        fail("cannot start " + args[0], error);
    return pid;
}

rusage wait_ok(pid_t pid, const std::string& what)
{
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR)
            fail("wait4", errno);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error{what + " did not exit 0"};
    return usage;
}

template <typename T> T median(std::vector<T> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Starts program once and waits for it; where timed, records how long that
// took and the page faults it made.
void run_once(Program& program, bool timed)
{
    const auto start = std::chrono::steady_clock::now();
    const long faults = wait_ok(spawn({program.path}), program.path).ru_minflt;
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    if (timed) {
        program.usec_per_exec.push_back(elapsed.count());
        program.minor_faults.push_back(faults);
    }
}

// Everything the child wrote to stdout, and its exit status checked.
std::string output_of(const std::vector<std::string>& args, bool to_stderr = false)
{
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0)
        fail("pipe2", errno);
    pid_t pid = 0;
    try {
        pid = spawn(args, fds[1], to_stderr);
    } catch (...) {
        close(fds[0]);
        close(fds[1]);
        throw;
    }
    close(fds[1]);
    std::string output;
    std::array<char, 4096> buffer{};
    ssize_t got = 0;
    while ((got = read(fds[0], buffer.data(), buffer.size())) > 0)
        output.append(buffer.data(), static_cast<std::size_t>(got));
    close(fds[0]);
    wait_ok(pid, args[0]);
    return output;
}

// Median peak RSS in KiB over a few runs.
long peak_rss(const std::string& probe, const std::string& path)
{
    constexpr int samples = 21;
    std::vector<long> rss;
    rss.reserve(samples);
    for (int i = 0; i < samples; ++i)
        rss.push_back(std::stol(output_of({probe, path})));
    return median(rss);
}

// User-space instructions of one run, counted by callgrind; nothing when
// valgrind is not installed.
std::optional<long long> instructions(const std::string& path)
{
    std::string report;
    try {
        report = output_of({"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", path}, true);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::no_such_file_or_directory)
            return std::nullopt;
        throw;
    }
    const auto at = report.find("Collected : ");
    if (at == std::string::npos)
        throw std::runtime_error{"no instruction count from valgrind"};
    return std::stoll(report.substr(at + 12));
}

long long file_size(const std::string& path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        fail(path, errno);
    return info.st_size;
}

// How a file came into the page cache decides how many page faults an exec
// of it takes: here a file fresh from the linker took 4 more than the same
// bytes copied with cp, and a copy made in 8 KiB pieces as many as the
// linker's. So every program is dropped from the cache first and read back
// from disk by its first exec, as after a reboot, and all are timed alike.
void drop_from_page_cache(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail(path, errno);
    // Dirty pages cannot be dropped, so they are written back first.
    const int error = fdatasync(fd) != 0 ? errno : posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    if (error != 0)
        fail("dropping " + path + " from the page cache", error);
}

// Prints whether a target was met, and returns whether it was.
bool verdict(const char* target, bool met)
{
    std::printf("  %-40s %s\n", target, met ? "met" : "MISSED");
    return met;
}

int run(int argc, char** argv)
{
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr, "usage: %s PEAK_RSS HELLO STATIC_C DEFAULT_LINK TRUE [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string probe = argv[1];
    const int rounds = argc == 7 ? std::stoi(argv[6]) : 4000;
    constexpr int warm_up_rounds = 100;
    if (rounds < 1) {
        std::fprintf(stderr, "%s: ROUNDS must be positive\n", argv[0]);
        return 2;
    }

    // Every child inherits this CPU: moving between CPUs costs more than the
    // differences being measured.
    cpu_set_t cpu;
    CPU_ZERO(&cpu);
    CPU_SET(sched_getcpu(), &cpu);
    if (sched_setaffinity(0, sizeof cpu, &cpu) != 0)
        fail("sched_setaffinity", errno);

    std::vector<Program> programs{
        {"hello", argv[2]},
        {"static PIE C, one write", argv[3]},
        {"hello, default link", argv[4]},
        {"/bin/true", argv[5]},
    };

    for (const auto& program : programs)
        drop_from_page_cache(program.path);
    std::vector<Program*> order;
    order.reserve(programs.size());
    for (auto& program : programs)
        order.push_back(&program);
    std::mt19937 random{std::random_device{}()};
    for (int round = 0; round < warm_up_rounds + rounds; ++round) {
        std::shuffle(order.begin(), order.end(), random);
        for (Program* program : order)
            run_once(*program, round >= warm_up_rounds);
    }

    std::printf("median of %d execs each, in rounds that start every program once in a fresh random order,\n"
                "after %d rounds untimed; on one CPU, stdout to /dev/null, environment PATH alone\n\n",
        rounds, warm_up_rounds);
    std::printf("%-24s %12s %14s %14s\n", "program", "usec/exec", "hello/program", "minor faults");
    const double hello_usec = median(programs[0].usec_per_exec);
    std::vector<double> ratios;
    for (const auto& program : programs) {
        const double usec = median(program.usec_per_exec);
        ratios.push_back(hello_usec / usec);
        std::printf(
            "%-24s %12.1f %14.2f %14ld\n", program.label.c_str(), usec, ratios.back(), median(program.minor_faults));
    }

    const Program& hello = programs[0];
    const long rss = peak_rss(probe, hello.path);
    const long long size = file_size(hello.path);
    const auto count = instructions(hello.path);
    std::printf("\nhello: peak RSS %ld KiB, binary %lld bytes, ", rss, size);
    if (count)
        std::printf("%lld user-space instructions\n", *count);
    else
        std::printf("instructions not counted (no valgrind)\n");

    // A missed target fails the run; every target is still printed.
    std::printf("\ntargets:\n");
    bool all_met = verdict("hello/static C <= 1.10", ratios[1] <= 1.10);
    all_met = verdict("hello/default link <= 0.50", ratios[2] <= 0.50) && all_met;
    all_met = verdict("hello/true < 1.0", ratios[3] < 1.0) && all_met;
    all_met = verdict("peak RSS <= 1 MiB", rss <= 1024) && all_met;
    if (count)
        all_met = verdict("instructions <= 70,000", *count <= 70000) && all_met;
    return all_met ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "spawn_bench: %s\n", error.what());
        return 1;
    }
}
