// The real quillo-backoffice program, run as an operator runs it: a command to completion, or the
// server in the background with its output read line by line.
#pragma once
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "tests/backoffice/server_fixture.hpp"

namespace bo_test {

// Environment changes for the program: a value, or nullptr to remove the variable.
using EnvChanges = std::map<std::string, const char*>;

namespace program_detail {
inline void applyEnv(const EnvChanges& env) {
  for (const auto& [name, value] : env) {
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }
}
}  // namespace program_detail

// Runs the program to completion and returns its exit status (-1 when it did not exit by itself
// within a minute) with its output and error output together in `out`.
inline int runCommand(const std::vector<std::string>& args, std::string& out, const EnvChanges& env = {}) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    program_detail::applyEnv(env);
    // A watchdog that survives exec: a command that hangs is killed, and the test fails.
    alarm(60);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QUILLO_BACKOFFICE_PATH));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(QUILLO_BACKOFFICE_PATH, argv.data());
    _exit(127);
  }
  close(fds[1]);
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class Program {
 public:
  explicit Program(const std::string& db, const EnvChanges& env = {}) {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      program_detail::applyEnv(env);
      execl(QUILLO_BACKOFFICE_PATH, QUILLO_BACKOFFICE_PATH, "--port", "0", "--db", db.c_str(), "--quiet", nullptr);
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
  }

  // Reads output until a line starts with `head`, for at most ten seconds; returns the rest of
  // that line.
  std::string waitFor(const std::string& head) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      auto at = text_.find(head);
      if (at != std::string::npos && (at == 0 || text_[at - 1] == '\n')) {
        auto end = text_.find('\n', at);
        if (end != std::string::npos) return text_.substr(at + head.size(), end - at - head.size());
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) throw std::runtime_error("timed out; output so far: " + text_);
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[1024];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) throw std::runtime_error("program ended; output: " + text_);
      text_.append(buf, static_cast<size_t>(n));
    }
  }

  // Everything the program printed so far.
  const std::string& output() const { return text_; }

  // SIGTERM, then the exit status within ten seconds (-1 on a time-out or a crash).
  int terminate() {
    kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(50 * 1000);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string text_;
};

}  // namespace bo_test
