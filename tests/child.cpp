// SPDX-FileCopyrightText: 2026 the hello authors
// SPDX-License-Identifier: MIT

#include "child.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#if !defined(HELLO_PATH) || !defined(HELLO_DYNAMIC_PATH) || !defined(STDBUF_PATH) || !defined(READELF_PATH) ||         \
    !defined(SCRATCH_DIR)
#error "HELLO_PATH, HELLO_DYNAMIC_PATH, STDBUF_PATH and READELF_PATH must name programs, SCRATCH_DIR a directory"
#endif

namespace test {

namespace {

[[noreturn]] void fail(const char* what)
{
    throw std::system_error{errno, std::generic_category(), what};
}

// Only async-signal-safe calls from here to the exec: the child of a fork.

// Says on stderr what went wrong, with the errno it left, and ends the child.
[[noreturn]] void child_fails(std::string_view what, int status = child_failed)
{
    std::array<char, 16> digits{};
    auto* const written = std::to_chars(digits.begin(), digits.end(), errno).ptr;
    const std::string_view number{digits.data(), static_cast<std::size_t>(written - digits.data())};
    for (const std::string_view piece :
        {std::string_view{"test child: "}, what, std::string_view{" (errno "}, number, std::string_view{")\n"}})
        if (write(2, piece.data(), piece.size()) < 0)
            break;
    _exit(status);
}

void enter_streams(const Setup& setup, int captured_err)
{
    // stderr first, so that the report of a failure after it is captured.
    const std::array<std::pair<int, int>, 3> streams{{{captured_err, 2}, {setup.in, 0}, {setup.out, 1}}};
    for (const auto& [from, to] : streams) {
        // A descriptor to be closed may well not be open.
        if (from == closed) {
            if (close(to) != 0 && errno != EBADF)
                child_fails("close failed");
        } else if (from == to) {
            if (fcntl(to, F_SETFD, 0) != 0)
                child_fails("fcntl failed on a standard stream the test named");
        } else if (dup2(from, to) != to) {
            child_fails("dup2 failed on a descriptor the test named");
        }
    }
}

void enter_signals(const Setup& setup)
{
    for (const int sig : {SIGPIPE, SIGXFSZ})
        if (signal(sig, SIG_DFL) == SIG_ERR)
            child_fails("signal failed");
    for (const int sig : setup.ignored_signals)
        if (signal(sig, SIG_IGN) == SIG_ERR)
            child_fails("signal failed");
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int sig : setup.blocked_signals)
        if (sigaddset(&blocked, sig) != 0)
            child_fails("sigaddset failed");
    if (sigprocmask(SIG_SETMASK, &blocked, nullptr) != 0)
        child_fails("sigprocmask failed");
}

#if defined(__x86_64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr std::uint32_t audit_arch = AUDIT_ARCH_AARCH64;
#endif

// The seccomp program for setup's refused, forbidden and supervised calls;
// empty where it has none. Made before the fork, since making it allocates.
std::vector<sock_filter> filter_for(const Setup& setup)
{
    if (!setup.refused && setup.forbidden_calls.empty() && !setup.supervised)
        return {};
    const auto statement = [](unsigned code, std::uint32_t k) {
        return sock_filter{static_cast<std::uint16_t>(code), 0, 0, k};
    };
    const auto jump_if_equal = [](long k, std::uint8_t if_true, std::uint8_t if_false) {
        return sock_filter{BPF_JMP | BPF_JEQ | BPF_K, if_true, if_false, static_cast<std::uint32_t>(k)};
    };
    const sock_filter allow = statement(BPF_RET | BPF_K, SECCOMP_RET_ALLOW);
    // Calls of another architecture's numbering are let through.
    std::vector<sock_filter> program{statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        jump_if_equal(audit_arch, 1, 0), allow, statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
    for (const long call : setup.forbidden_calls) {
        program.push_back(jump_if_equal(call, 0, 1));
        program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS));
    }
    if (setup.refused) {
        program.push_back(jump_if_equal(setup.refused->call, 0, 3));
        // The low half of the first argument: the descriptor.
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)));
        program.push_back(jump_if_equal(1, 0, 1));
        const auto error = static_cast<std::uint32_t>(setup.refused->error) & SECCOMP_RET_DATA;
        program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | error));
    }
    if (setup.supervised) {
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        program.push_back(jump_if_equal(setup.supervised->call, 0, 3));
        program.push_back(statement(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args)));
        program.push_back(jump_if_equal(setup.supervised->fd, 0, 1));
        program.push_back(statement(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
    }
    program.push_back(allow);
    return program;
}

// A message of one byte with room for one descriptor beside it. It points
// into itself, so it stays where it was made.
struct DescriptorMessage {
    std::array<char, CMSG_SPACE(sizeof(int))> control{};
    char byte = 0;
    iovec data{&byte, 1};
    msghdr message{};

    DescriptorMessage() noexcept
    {
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control.data();
        message.msg_controllen = control.size();
    }
    ~DescriptorMessage() = default;
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
    DescriptorMessage(DescriptorMessage&&) = delete;
    DescriptorMessage& operator=(DescriptorMessage&&) = delete;
};

// Hands the supervisor's end of a seccomp filter, listener, over socket.
bool send_listener(int socket, int listener)
{
    DescriptorMessage sent;
    cmsghdr* const header = CMSG_FIRSTHDR(&sent.message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &listener, sizeof(int));
    return sendmsg(socket, &sent.message, MSG_NOSIGNAL) == 1;
}

// The listener that send_listener sent, or no descriptor where the child
// ended before it sent one.
Fd receive_listener(int socket)
{
    DescriptorMessage received;
    ssize_t got = 0;
    while ((got = recvmsg(socket, &received.message, MSG_CMSG_CLOEXEC)) < 0)
        if (errno != EINTR)
            fail("recvmsg");
    const cmsghdr* const header = CMSG_FIRSTHDR(&received.message);
    if (got != 1 || header == nullptr || header->cmsg_type != SCM_RIGHTS)
        return Fd{};
    int listener = -1;
    std::memcpy(&listener, CMSG_DATA(header), sizeof(int));
    return Fd{listener};
}

void enter(const Setup& setup, int captured_err, std::vector<sock_filter>& filter, int supervisor)
{
    enter_streams(setup, captured_err);
    enter_signals(setup);
    for (const auto& [resource, value] : setup.limits) {
        const rlimit limit{value, value};
        if (setrlimit(resource, &limit) != 0)
            child_fails("setrlimit failed");
    }
    // Takes effect at the exec.
    if (setup.fixed_addresses && personality(ADDR_NO_RANDOMIZE) == -1)
        child_fails("personality failed");
    // Last, so that it cannot refuse the set-up's own calls.
    if (filter.empty())
        return;
    const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        child_fails("this machine takes no seccomp filter", cannot_set_up);
    if (!setup.supervised) {
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            child_fails("this machine takes no seccomp filter", cannot_set_up);
        return;
    }
    const auto listener =
        static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    if (listener < 0)
        child_fails("this machine lets no process supervise another's system calls", cannot_set_up);
    // From here a supervised write to stderr waits for the supervisor, so a
    // failure to hand it the listener cannot be told.
    if (!send_listener(supervisor, listener))
        _exit(child_failed);
    close(listener);
    close(supervisor);
}

// Glibc 2.36 declares these without C linkage; the calls themselves serve.
int open_pidfd(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int copy_of_descriptor(int pidfd, int fd)
{
    return static_cast<int>(syscall(SYS_pidfd_getfd, pidfd, fd, 0));
}

// Answers the supervised call of notification, made by pid, whose
// descriptors pidfd reaches, as answer says, or lets it run where answer is
// nullptr.
void answer(int listener, const seccomp_notif& notification, int pidfd, const Answer* answer)
{
    seccomp_notif_resp response{};
    response.id = notification.id;
    if (answer == nullptr) {
        response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    } else if (answer->kind == Answer::Kind::fails) {
        response.error = static_cast<std::int32_t>(-answer->value);
    } else if (answer->kind == Answer::Kind::returns) {
        response.val = answer->value;
    } else {
        // The bytes are copied out of the child's memory and written to its
        // descriptor, as the kernel would have written the first of them.
        std::array<char, 4096> bytes{};
        const std::size_t count = std::min({static_cast<std::size_t>(answer->value),
            static_cast<std::size_t>(notification.data.args[2]), bytes.size()});
        const iovec local{bytes.data(), count};
        // The address is the child's, as the call gave it.
        // NOLINTNEXTLINE(performance-no-int-to-ptr,cppcoreguidelines-pro-type-reinterpret-cast)
        const iovec remote{reinterpret_cast<void*>(notification.data.args[1]), count};
        const Fd target{copy_of_descriptor(pidfd, static_cast<int>(notification.data.args[0]))};
        ssize_t written = -1;
        if (target.get() >= 0 &&
            process_vm_readv(static_cast<pid_t>(notification.pid), &local, 1, &remote, 1, 0) ==
                static_cast<ssize_t>(count))
            written = write(target.get(), bytes.data(), count);
        if (written < 0)
            response.error = -errno;
        else
            response.val = written;
    }
    // The child may have been killed meanwhile; its call then has no one to
    // return to.
    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response) != 0 && errno != ENOENT)
        fail("SECCOMP_IOCTL_NOTIF_SEND");
}

// Descriptors 0 to 2 must be taken before the tests open anything, or a
// pipe could land on a number that the child then overwrites.
const bool standard_streams_open = [] {
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
    return true;
}();

// The tests' scratch directory, removed when the test program ends.
class TempDir {
public:
    TempDir() : path_{SCRATCH_DIR "/scratch-XXXXXX"}
    {
        if (mkdtemp(path_.data()) == nullptr)
            fail("mkdtemp");
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    TempDir(TempDir&&) = delete;
    TempDir& operator=(TempDir&&) = delete;

    [[nodiscard]] const std::string& path() const noexcept { return path_; }

private:
    std::string path_;
};

// Answers a child's supervised calls in turn, as the set-up says.
class Supervisor {
public:
    Supervisor(Fd listener, pid_t pid, std::vector<Answer> answers)
        : listener_{std::move(listener)},
          pidfd_{listener_.get() >= 0 ? open_pidfd(pid) : -1},
          answers_{std::move(answers)}
    {
    }

    // The listener to wait on, or -1 once no process is left to call.
    [[nodiscard]] int fd() const noexcept { return listener_.get(); }

    // Answers the call waiting where poll found revents on fd().
    void serve(short revents)
    {
        if ((revents & POLLIN) == 0) {
            if (revents != 0)
                listener_.reset();
            return;
        }
        seccomp_notif notification{};
        if (ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_RECV, &notification) != 0) {
            if (errno != EINTR && errno != ENOENT)
                fail("SECCOMP_IOCTL_NOTIF_RECV");
            return;
        }
        answer(
            listener_.get(), notification, pidfd_.get(), answered_ < answers_.size() ? &answers_[answered_] : nullptr);
        ++answered_;
    }

private:
    Fd listener_;
    Fd pidfd_;
    std::vector<Answer> answers_;
    std::size_t answered_ = 0;
};

// Appends what one read of from gives to into; closes from at its end, or
// on an error, which it keeps in error.
void read_some(Fd& from, std::string& into, int& error)
{
    std::array<char, 4096> buffer{};
    const ssize_t got = read(from.get(), buffer.data(), buffer.size());
    if (got > 0) {
        into.append(buffer.data(), static_cast<std::size_t>(got));
    } else if (got == 0) {
        from.reset();
    } else if (errno != EINTR) {
        error = errno;
        // So that a child still writing is not left blocked.
        from.reset();
    }
}

} // namespace

Fd& Fd::operator=(Fd&& other) noexcept
{
    if (this != &other) {
        reset();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

void Fd::reset() noexcept
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
}

Pipe make_pipe()
{
    std::array<int, 2> fds{};
    if (pipe2(fds.data(), O_CLOEXEC) != 0)
        fail("pipe2");
    return {Fd{fds[0]}, Fd{fds[1]}};
}

std::pair<Fd, Fd> make_socket_pair(int type)
{
    std::array<int, 2> fds{};
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds.data()) != 0)
        fail("socketpair");
    return {Fd{fds[0]}, Fd{fds[1]}};
}

Fd open_file(const std::string& path, int flags)
{
    const int fd = open(path.c_str(), flags | O_CLOEXEC, 0600);
    if (fd < 0)
        fail(path.c_str());
    return Fd{fd};
}

std::pair<Fd, Fd> make_pty()
{
    Fd controller{posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
    if (controller.get() < 0 || grantpt(controller.get()) != 0 || unlockpt(controller.get()) != 0)
        fail("posix_openpt");
    std::array<char, 64> name{};
    if (ptsname_r(controller.get(), name.data(), name.size()) != 0)
        fail("ptsname_r");
    return {std::move(controller), open_file(name.data(), O_RDWR | O_NOCTTY)};
}

bool Outcome::exited_with(int code) const
{
    return WIFEXITED(status) && WEXITSTATUS(status) == code;
}

bool Outcome::killed_by(int signal) const
{
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

std::string Outcome::describe() const
{
    std::ostringstream text;
    if (WIFEXITED(status))
        text << "exit status " << WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        text << "killed by signal " << WTERMSIG(status) << (WCOREDUMP(status) ? " (core dumped)" : "");
    else
        text << "wait status " << status;
    return text.str() + ", stderr \"" + err + "\"";
}

Outcome run_child(const Setup& setup, const std::function<void()>& body)
{
    Pipe err;
    if (setup.err == captured)
        err = make_pipe();
    const int child_err = setup.err == captured ? err.write.get() : setup.err;

    std::vector<sock_filter> filter = filter_for(setup);
    std::pair<Fd, Fd> supervision;
    if (setup.supervised)
        supervision = make_socket_pair(SOCK_SEQPACKET);
    // Whatever stdio holds would otherwise be written twice, once by each.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // Nothing may leave the child's body: an exception would go on into
        // the test framework, which would run the rest of the suite again in
        // the child and, at its exit, remove the parent's scratch directory.
        try {
            enter(setup, child_err, filter, supervision.second.get());
            body();
        } catch (...) {
            child_fails("its body threw");
        }
        child_fails("exec failed");
    }

    Outcome outcome;
    err.write.reset();
    supervision.second.reset();
    Supervisor supervisor{setup.supervised ? receive_listener(supervision.first.get()) : Fd{}, pid,
        setup.supervised ? setup.supervised->answers : std::vector<Answer>{}};
    // Read stderr to the end, and answer the supervised calls until no
    // process is left to make them, before the wait, since the child may
    // fill the pipe or wait for an answer. A failed read is reported only
    // once the child is reaped.
    int read_error = 0;
    while (err.read.get() >= 0 || supervisor.fd() >= 0) {
        std::array<pollfd, 2> ready{{{err.read.get(), POLLIN, 0}, {supervisor.fd(), POLLIN, 0}}};
        if (poll(ready.data(), ready.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            fail("poll");
        }
        supervisor.serve(ready[1].revents);
        if (ready[0].revents != 0)
            read_some(err.read, outcome.err, read_error);
    }
    while (waitpid(pid, &outcome.status, 0) < 0)
        if (errno != EINTR)
            fail("waitpid");
    if (read_error != 0) {
        errno = read_error;
        fail("read");
    }
    return outcome;
}

std::vector<char*> exec_array(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    pointers.reserve(strings.size() + 1);
    for (auto& string : strings)
        pointers.push_back(string.data());
    pointers.push_back(nullptr);
    return pointers;
}

Outcome run_program(const Setup& setup, Command command)
{
    // Built before the fork, so that the child only has to exec.
    std::vector<char*> argv = exec_array(command.args);
    std::vector<char*> envp = exec_array(command.env);

    return run_child(setup, [&] {
        // Only the standard streams reach the program: a descriptor that the
        // test program was given without close-on-exec (by ctest, say) would
        // change which ones the program finds free.
        static_cast<void>(close_range(3, ~0U, 0));
        execve(argv[0], argv.data(), envp.data());
    });
}

namespace {

Command with_sanitizer_options(Command command, [[maybe_unused]] std::string_view asan_extra = "")
{
#ifdef HELLO_SANITIZED
    // Not hello's failure status (1), nor any other status a test accepts.
    command.env.push_back("ASAN_OPTIONS=exitcode=86" + std::string{asan_extra});
    command.env.emplace_back("UBSAN_OPTIONS=exitcode=86:print_stacktrace=1");
#endif
    return command;
}

} // namespace

Command hello_command(const std::vector<std::string>& args, std::vector<std::string> env)
{
    Command command{{HELLO_PATH}, std::move(env)};
    command.args.insert(command.args.end(), args.begin(), args.end());
    return with_sanitizer_options(std::move(command));
}

namespace {

// Whether the program at path asks for a program interpreter, the dynamic
// loader, as readelf shows its program headers.
bool dynamically_linked(const char* path)
{
    const std::string headers = temp_path("program-headers.txt");
    const Fd out = open_file(headers, O_WRONLY | O_CREAT | O_TRUNC);
    const Outcome outcome = run_program({.out = out.get()}, {{READELF_PATH, "-lW", path}});
    return outcome.exited_with(0) && read_file(headers).find(" INTERP ") != std::string::npos;
}

} // namespace

const char* dynamic_program()
{
    if (testing_the_build)
        return HELLO_DYNAMIC_PATH;
    static const bool dynamic = dynamically_linked(HELLO_PATH);
    return dynamic ? HELLO_PATH : nullptr;
}

bool static_program()
{
    return testing_the_build ? HELLO_STATIC_BUILD != 0 : dynamic_program() == nullptr;
}

Command dynamic_hello(const std::vector<std::string>& stdbuf_options, const std::vector<std::string>& preloads)
{
    Command command;
    if (!stdbuf_options.empty()) {
        command.args.emplace_back(STDBUF_PATH);
        command.args.insert(command.args.end(), stdbuf_options.begin(), stdbuf_options.end());
    }
    command.args.emplace_back(dynamic_program());
    if (!preloads.empty()) {
        std::string list = "LD_PRELOAD=";
        for (const std::string& preload : preloads)
            list += preload + ":";
        list.pop_back();
        command.env.push_back(std::move(list));
    }
    // The sanitizers' runtime insists on being the first library loaded,
    // and stdbuf and LD_PRELOAD put theirs ahead of it.
    return with_sanitizer_options(std::move(command), ":verify_asan_link_order=0");
}

Command unbuffered_hello()
{
    return dynamic_hello({"-o0"});
}

Outcome run_hello(const Setup& setup)
{
    return run_program(setup, hello_command());
}

Outcome run_hello_unbuffered(const Setup& setup)
{
    return run_program(setup, unbuffered_hello());
}

std::string drain(int fd)
{
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    std::string data;
    std::array<char, 4096> buffer{};
    ssize_t got = 0;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0)
        data.append(buffer.data(), static_cast<std::size_t>(got));
    fcntl(fd, F_SETFL, flags);
    return data;
}

std::string read_file(const std::string& path)
{
    std::ifstream file{path, std::ios::binary};
    return {std::istreambuf_iterator<char>{file}, std::istreambuf_iterator<char>{}};
}

std::string temp_path(const std::string& name)
{
    static const TempDir dir;
    return dir.path() + "/" + name;
}

} // namespace test
