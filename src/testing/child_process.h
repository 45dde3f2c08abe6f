// A program a test starts in the background: its standard output can be
// read line by line with a time limit, and it is killed (with its process
// group) when the object goes away. Not shared between threads.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pelora::testing {

class ChildProcess {
 public:
  // Starts `argv` with the test's environment plus `env` (an empty value
  // removes the variable). Standard output is a pipe; standard error goes to
  // the test's. `pipeStdin` keeps a pipe on its standard input too.
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
               bool pipeStdin = false);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  int pid() const { return pid_; }

  // The next line of its standard output, without the line break; nothing
  // when the time runs out or the output ends.
  std::optional<std::string> readLine(std::chrono::milliseconds timeout);
  // Waits for the end; the exit status, or nothing when it still runs.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  bool running();
  // SIGTERM, then SIGKILL after `grace`; answers the exit status.
  std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  void closeStdin();
  // Forgets the child without ending it: its standard input stays open
  // until this process exits, so a child that reads it ends with us.
  void leaveRunning();

 private:
  int pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string buffered_;
  std::optional<int> status_;
};

// True when `program` is found on PATH.
bool onPath(const std::string& program);

}  // namespace pelora::testing
