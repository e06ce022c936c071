/*
 * Starts child processes for the tests with fork and execve, giving each exactly the environment
 * passed in. run_process connects the child's standard input, output and error to pipes. It writes
 * all of the input, closes standard input, then reads both outputs with poll until both reach end
 * of file or the deadline passes, in which case it kills the child, and finally it reaps the
 * child. Running starts a long-lived child that writes to a log file. alive() reaps it without
 * blocking, and the destructor sends SIGTERM, waits about five seconds, then sends SIGKILL.
 */
#include "process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <thread>

namespace remote::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Produces KEY=VALUE strings for execve; std::map iteration yields them sorted by key.
std::vector<std::string> env_strings(const Environment& env) {
    std::vector<std::string> out;
    for (const auto& [k, v] : env) out.push_back(k + "=" + v);
    return out;
}

// Returns pointers into each string's buffer plus a terminating null, as execve expects. The
// strings must stay alive and unresized while the pointers are used.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

Finished run_process(const std::vector<std::string>& argv, const Environment& env,
                     const std::string& input, std::chrono::milliseconds limit) {
    Finished done;
    // O_CLOEXEC leaves the child, after execve, only its dup2 copies on 0, 1 and 2. Otherwise the
    // child would keep the original pipe ends open, the parent would see no end of file on output,
    // and the child would see none on its input.
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 ||
        ::pipe2(err, O_CLOEXEC) != 0) {
        // A pipe failure returns status -1 with empty output, without starting a child.
        return done;
    }
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = env_strings(env);
    std::vector<char*> arg_ptrs = pointers(args);
    std::vector<char*> env_ptrs = pointers(envs);
    // Argument and environment vectors are built before fork, so the child only calls dup2, execve
    // and _exit; 127 marks a failed execve.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // All input is written in one call before any output is read. Closing in[1] then gives the
    // child end of file on standard input.
    if (!input.empty()) {
        (void)!::write(in[1], input.data(), input.size());
    }
    ::close(in[1]);
    // The deadline is fixed once; each poll waits only for the time still left, so the whole run
    // is bounded by `limit`.
    const Clock::time_point deadline = Clock::now() + limit;
    std::array<pollfd, 2> fds{pollfd{out[0], POLLIN, 0}, pollfd{err[0], POLLIN, 0}};
    int open = 2;
    bool killed = false;
    while (open > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Once time runs out the child is killed, and `killed` keeps the status at -1.
        if (left.count() <= 0) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        // A poll interrupted by a signal is retried; any other poll error stops reading.
        if (::poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            // End of file or a read error closes that stream; poll skips negative descriptors, so
            // the slot can stay in the array.
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? done.out : done.err).append(buffer, static_cast<std::size_t>(n));
        }
    }
    // Closes any stream still open after a timeout or a poll error.
    for (pollfd& p : fds) {
        if (p.fd >= 0) ::close(p.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only a normal exit sets the status; a kill or death by signal leaves -1.
    if (!killed && WIFEXITED(status)) done.status = WEXITSTATUS(status);
    return done;
}

Running::Running(const std::vector<std::string>& argv, const Environment& env,
                 const std::string& log_file) {
    std::vector<std::string> args = argv;
    std::vector<std::string> envs = env_strings(env);
    std::vector<char*> arg_ptrs = pointers(args);
    std::vector<char*> env_ptrs = pointers(envs);
    // The log is truncated on each start and opened before fork. Its O_CLOEXEC descriptor closes
    // at execve while the child's copies on 1 and 2 remain. If opening fails, the child keeps the
    // test's own output streams.
    const int log = ::open(log_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
        if (log >= 0) {
            ::dup2(log, 1);
            ::dup2(log, 2);
        }
        ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        ::_exit(127);
    }
    if (log >= 0) ::close(log);
}

// Reaps without blocking. Once the child has exited, pid_ becomes -1, so pid() returns -1 and the
// destructor skips the signals.
bool Running::alive() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

// Sends SIGTERM, then checks up to 100 times, 50 ms apart (about five seconds), before sending
// SIGKILL and waiting without limit.
Running::~Running() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

}  // namespace remote::testing
