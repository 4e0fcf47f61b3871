// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

// Helpers to run code, or the hello program, in a child process whose
// standard streams, signals and limits a test sets up.
#pragma once

#include <concepts>
#include <functional>
#include <optional>
#include <ostream>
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

// A system call on the child's stdout (descriptor 1) that fails with error,
// as a filesystem may fail it: SYS_write or SYS_close, say.
struct RefusedCall {
    long call;
    int error;
};

// How a supervisor in the test answers one call that it watches, as a
// filesystem, a device or a tracer may answer it, without touching errno
// but where it says so.
struct Answer {
    enum class Kind {
        fails, // with errno value
        returns, // value, and does nothing
        takes, // writes at most value bytes of the call's, and returns what that write returns
    };
    Kind kind;
    long value;
};

// Calls of one kind on one of the child's descriptors (SYS_write or
// SYS_close), answered in turn; those past the last answer run as made.
struct Supervised {
    long call;
    int fd;
    std::vector<Answer> answers;
};

struct Setup {
    int in = closed;
    int out = closed;
    int err = captured;
    std::vector<int> ignored_signals{}; // SIGPIPE and SIGXFSZ are at their defaults otherwise
    std::vector<int> blocked_signals{}; // none is blocked otherwise
    std::vector<std::pair<int, rlim_t>> limits{};
    bool fixed_addresses = false; // address-space randomisation off, as under setarch -R
    // Both set by a seccomp filter that takes effect at the exec.
    std::optional<RefusedCall> refused{};
    std::vector<long> forbidden_calls{}; // system calls that kill the run by SIGSYS
    std::optional<Supervised> supervised{}; // answered by the test, from the exec on
};

// The status of a child that could not do what the test asked (a stream, a
// signal or a limit not set up, an exec that failed, an exception out of its
// body); no test accepts it, and the child says on stderr what went wrong.
constexpr int child_failed = 126;
// The status of a child that this machine cannot set up as asked (it takes
// no seccomp filter, say); the tests that need it skip, saying why.
constexpr int cannot_set_up = 125;

struct Outcome {
    int status = 0;
    std::string err;

    [[nodiscard]] bool exited_with(int code) const;
    [[nodiscard]] bool killed_by(int signal) const;
    [[nodiscard]] std::string describe() const;
};

// Runs body in a forked child set up as asked; body should exec or _exit.
Outcome run_child(const Setup& setup, const std::function<void()>& body);

// A whole argument list, args[0] a full path, and a whole environment.
struct Command {
    std::vector<std::string> args{};
    std::vector<std::string> env{};
};

// The null-terminated array of pointers into strings that exec takes.
std::vector<char*> exec_array(std::vector<std::string>& strings);

// Whether the tests run the hello built with them, rather than another that
// the builder named (HELLO_TEST_PROGRAM, an installed one, say). The tests
// that need this build's own objects skip when they do not, and say why.
constexpr bool testing_the_build = HELLO_TESTING_THE_BUILD != 0;
constexpr const char* not_the_build =
    "the tests run another hello (HELLO_TEST_PROGRAM), and this test needs the objects built here";

// A dynamically linked hello, for the tests that stdbuf, valgrind or a
// preloaded shim must reach into, which a static program keeps out: the
// named program where it is dynamically linked, else the build's own
// dynamically linked twin of the program. nullptr where there is none.
const char* dynamic_program();
constexpr const char* no_dynamic_program = "the tests run another hello (HELLO_TEST_PROGRAM), which is statically "
                                           "linked, and this test needs a dynamically linked one";

// Whether the program under test is statically linked, and so starts with
// no dynamic loader to open its libraries.
bool static_program();
constexpr const char* not_static = "the program under test is dynamically linked: its loader opens and reads its "
                                   "libraries before main, and this test needs one that starts without";

// Runs command.args[0] with exactly the given arguments and environment,
// and no descriptor open but those that setup names.
Outcome run_program(const Setup& setup, Command command);

// hello, with args after argv[0] and the environment env. In sanitized
// builds the sanitizers' options are added, so that their reports end the
// run with a status of their own rather than hello's failure status.
Command hello_command(const std::vector<std::string>& args = {}, std::vector<std::string> env = {});

// dynamic_program(), which must not be nullptr: with stdbuf and
// stdbuf_options in front where any are given, and the shared objects in
// preloads preloaded.
Command dynamic_hello(const std::vector<std::string>& stdbuf_options, const std::vector<std::string>& preloads = {});

// hello with its stdout unbuffered on entry: stdbuf -o0.
Command unbuffered_hello();

Outcome run_hello(const Setup& setup);
Outcome run_hello_unbuffered(const Setup& setup);

// A row of a parameterised test derives from Row. Its name names the test
// case (RowName, for INSTANTIATE_TEST_SUITE_P) and is what GoogleTest prints
// for it when the case fails (PrintTo, found through the base class).
struct Row {
    std::string name;
};

template <std::derived_from<Row> R> void PrintTo(const R& row, std::ostream* out)
{
    *out << row.name;
}

struct RowName {
    template <typename Info> std::string operator()(const Info& info) const { return info.param.name; }
};

// Everything that can be read from fd now, without waiting.
std::string drain(int fd);
std::string read_file(const std::string& path);
// A fresh path in a directory of the test's own.
std::string temp_path(const std::string& name);

} // namespace test
