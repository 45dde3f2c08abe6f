/*
 * Runs a program as a background child in its own process group, with standard output, and
 * optionally standard input, on pipes. readLine collects the output pipe in buffered_ and hands
 * out one line at a time. wait polls waitpid and caches the exit status in status_; running, stop
 * and the destructor check that cache, so a reaped child is never signalled or waited for again.
 * stop signals the whole group. onPath searches PATH for an executable file.
 */
#include "testing/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelora::testing {

using Clock = std::chrono::steady_clock;

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                           bool pipeStdin) {
  int out[2];
  int in[2] = {-1, -1};
  // Both ends are close-on-exec; the child's dup2 copies on 0 and 1 lack that flag, so the started
  // program keeps only its standard streams.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (pipeStdin && ::pipe2(in, O_CLOEXEC) != 0) return;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(out[1], 1);
    if (pipeStdin) ::dup2(in[0], 0);
    for (const auto& [name, value] : env) {
      if (value.empty()) {
        ::unsetenv(name.c_str());
      } else {
        ::setenv(name.c_str(), value.c_str(), 1);
      }
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only when execvp fails, so wait reports 127.
    std::_Exit(127);
  }
  ::close(out[1]);
  // The parent drops the child's pipe ends, so readLine meets end of output once the child and its
  // descendants close their standard output.
  if (pipeStdin) ::close(in[0]);
  if (pid < 0) {
    ::close(out[0]);
    if (pipeStdin) ::close(in[1]);
    return;
  }
  pid_ = pid;
  out_ = out[0];
  in_ = pipeStdin ? in[1] : -1;
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) stop(std::chrono::milliseconds(2000));
  if (out_ >= 0) ::close(out_);
  if (in_ >= 0) ::close(in_);
}

void ChildProcess::leaveRunning() {
  pid_ = -1;
  // The write end is forgotten rather than closed, so the destructor leaves it open; out_ is still
  // closed there.
  in_ = -1;  // left open on purpose
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (const size_t end = buffered_.find('\n'); end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    if (out_ < 0) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    const int ready = ::poll(&p, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    // End of output or a read error closes the pipe; the loop then returns a complete line still
    // buffered, else nothing.
    if (n <= 0) {
      ::close(out_);
      out_ = -1;
      continue;
    }
    buffered_.append(chunk, size_t(n));
  }
}

std::optional<int> ChildProcess::wait(std::chrono::milliseconds timeout) {
  if (status_ || pid_ <= 0) return status_;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int raw = 0;
    const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // The exit code as is, or 128 plus the signal number: a child ended by SIGKILL (9) gives
      // 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return status_;
    }
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool ChildProcess::running() {
  return pid_ > 0 && !wait(std::chrono::milliseconds(0));
}

std::optional<int> ChildProcess::stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0 || status_) return status_;
  ::kill(-pid_, SIGTERM);
  ::kill(pid_, SIGTERM);
  if (auto status = wait(grace)) return status;
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  return wait(std::chrono::seconds(5));
}

void ChildProcess::closeStdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

bool onPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs = path;
  size_t start = 0;
  // Empty entries are skipped: "/usr/bin::/bin" checks only /usr/bin and /bin.
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    std::error_code ec;
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace pelora::testing
