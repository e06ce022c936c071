#pragma once
// Child processes for the tests of the running program: the window itself, kept running, and
// remote-ctl runs whose output and status are collected, each with a bounded wait.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace remote::testing {

using Environment = std::map<std::string, std::string>;

struct Finished {
    int status = -1;  // exit status, or -1 when killed or not started
    std::string out;
    std::string err;
};

// Runs `argv` with exactly `env` and optional standard input; kills it after `limit`.
Finished run_process(const std::vector<std::string>& argv, const Environment& env,
                     const std::string& input = {},
                     std::chrono::milliseconds limit = std::chrono::seconds(60));

class Running {
  public:
    // Starts `argv` with `env`; standard output and error go to `log_file`.
    Running(const std::vector<std::string>& argv, const Environment& env,
            const std::string& log_file);
    ~Running();  // terminates it (then kills it) and waits
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    [[nodiscard]] bool alive();
    [[nodiscard]] pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

}  // namespace remote::testing
