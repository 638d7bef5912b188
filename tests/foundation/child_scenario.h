// Runs a piece of the program that ends the process (the fatal exit, the allocator's refusal,
// the crash paths) in a fresh copy of the test program: the parent execs itself with the
// scenario's name in QV_CHILD_SCENARIO, pipes standard input and output, and collects the
// exact output and the exit status. The scenario runs from a static initialiser, before the
// test framework prints anything, so the output is the program's alone.
#ifndef QV_TESTS_FOUNDATION_CHILD_SCENARIO_H
#define QV_TESTS_FOUNDATION_CHILD_SCENARIO_H

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace qvchild {

struct Registrar {
  Registrar(const char* name, void (*body)()) {
    const char* wanted = getenv("QV_CHILD_SCENARIO");
    if (wanted && strcmp(wanted, name) == 0) {
      body();
      // A scenario that comes back is reported by this distinct status.
      fflush(stdout);
      _exit(97);
    }
  }
};

inline long long nowMs() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

// One child running one scenario.
class Child {
 public:
  explicit Child(const char* scenario) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    fflush(stdout);
    fflush(stderr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[0]);
      close(in[1]);
      close(out[0]);
      close(out[1]);
      setenv("QV_CHILD_SCENARIO", scenario, 1);
      // The fatal paths leave their memory to the process's end by design.
      setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
      execl("/proc/self/exe", "child", (char*)nullptr);
      _exit(96);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    ::signal(SIGPIPE, SIG_IGN);
  }
  ~Child() {
    closeInput();
    if (output_ >= 0) close(output_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void write(const std::string& text) {
    if (input_ >= 0 && !text.empty()) {
      ssize_t n = ::write(input_, text.data(), text.size());
      (void)n;
    }
  }
  void signal(int number) {
    if (pid_ > 0 && !reaped_) kill(pid_, number);
  }
  void closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
  }

  // Reads what the child prints for up to ms milliseconds, or until it closes its output.
  // Returns true when the output was closed (the child ended).
  bool readFor(int ms) {
    long long end = nowMs() + ms;
    while (output_ >= 0) {
      long long left = end - nowMs();
      if (left <= 0) return false;
      pollfd p = {output_, POLLIN, 0};
      int r = poll(&p, 1, (int)left);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      char buffer[4096];
      ssize_t n = read(output_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        close(output_);
        output_ = -1;
        return true;
      }
      output.append(buffer, (size_t)n);
    }
    return true;
  }

  // Waits for the end (killing the child after timeoutMs) and returns the exit status:
  // the exit code, 128 + signal, or -1 on a time-out.
  int finish(int timeoutMs = 20000) {
    bool closed = readFor(timeoutMs);
    if (pid_ <= 0) return -2;
    int status = status_;
    if (reaped_) return decode(status);
    if (!closed) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      reaped_ = true;
      return -1;
    }
    waitpid(pid_, &status, 0);
    reaped_ = true;
    return decode(status);
  }

  // True when the child is still running.
  bool running() {
    if (pid_ <= 0 || reaped_) return false;
    pid_t r = waitpid(pid_, &status_, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return false;
    }
    return true;
  }

  std::string output;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  bool reaped_ = false;
  int status_ = 0;

  static int decode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -3;
  }
};

struct Result {
  int status;
  std::string output;
};

// Runs a scenario with the given standard input (closed after it).
inline Result run(const char* scenario, const std::string& input = "") {
  Child child(scenario);
  child.write(input);
  child.closeInput();
  int status = child.finish();
  return Result{status, child.output};
}

}  // namespace qvchild

// Defines a scenario body; it runs only in a child started for it.
#define QV_CHILD_SCENARIO(name)                                      \
  static void qvScenario_##name();                                   \
  static qvchild::Registrar qvRegistrar_##name(#name, qvScenario_##name); \
  static void qvScenario_##name()

#endif
