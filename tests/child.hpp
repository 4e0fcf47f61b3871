// Helpers to run code, or the hello program, in a child process whose
// standard streams, signals and limits a test sets up.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

namespace test {

// Owns a file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) noexcept : fd_{fd} {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_{std::exchange(other.fd_, -1)} {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    [[nodiscard]] int get() const noexcept { return fd_; }
    void reset() noexcept;

private:
    int fd_ = -1;
};

struct Pipe {
    Fd read;
    Fd write;
};

// All descriptors are close-on-exec, so that no child holds a copy it was
// not given; a stray copy of a pipe's read end would keep a "gone" reader
// alive.
Pipe make_pipe();
std::pair<Fd, Fd> make_socket_pair(int type);
Fd open_file(const std::string& path, int flags);
// A pty pair: the first is the controlling side, the second the terminal.
std::pair<Fd, Fd> make_pty();

// What the child's standard streams are, and its signals and limits.
constexpr int closed = -1; // the descriptor is not open in the child
constexpr int captured = -2; // stderr only: collected into Outcome::err

struct Setup {
    int in = closed;
    int out = closed;
    int err = captured;
    std::vector<int> ignored_signals; // SIGPIPE and SIGXFSZ are at their defaults otherwise
    std::vector<std::pair<int, rlim_t>> limits;
};

struct Outcome {
    int status = 0;
    std::string err;

    [[nodiscard]] bool exited_with(int code) const;
    [[nodiscard]] bool killed_by(int signal) const;
    [[nodiscard]] std::string describe() const;
};

// Runs body in a forked child set up as asked; body should exec or _exit.
Outcome run_child(const Setup& setup, const std::function<void()>& body);

// Argument list (after argv[0]) and whole environment of one run.
struct Command {
    std::vector<std::string> args;
    std::vector<std::string> env;
};

// The null-terminated array of pointers into strings that exec takes.
std::vector<char*> exec_array(std::vector<std::string>& strings);

// Runs args[0], a full path, with exactly the given arguments and environment.
Outcome run_program(const Setup& setup, std::vector<std::string> args, std::vector<std::string> env = {});

Outcome run_hello(const Setup& setup, const Command& command = {});

// A whole argument list, args[0] a full path, and a whole environment.
struct Invocation {
    std::vector<std::string> args;
    std::vector<std::string> env;
};

// hello with its stdout unbuffered on entry: stdbuf -o0 in front of the
// dynamically linked build of the same sources, since stdbuf cannot reach
// into a static program.
Invocation unbuffered_hello();

Outcome run_hello_unbuffered(const Setup& setup);

// Everything that can be read from fd now, without waiting.
std::string drain(int fd);
std::string read_file(const std::string& path);
// A fresh path in a directory of the test's own.
std::string temp_path(const std::string& name);

} // namespace test
