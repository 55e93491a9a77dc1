// This user's running processes of one program with one option value: finding them and ending
// them. Linux reads /proc; Windows walks a process snapshot.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace zv::platform {

struct ProcessMatch {
  std::filesystem::path program;  // the executable it runs (links followed)
  std::string option;             // an argument such as "--home" ...
  std::string value;              // ... and the one right after it, compared as it is
};

struct FoundProcessState;  // the OS handle of the process; defined per OS

// A process that find_processes found. It holds a handle on that very process, so end() never
// reaches another one that has taken over its pid.
class FoundProcess {
 public:
  FoundProcess(int pid, std::shared_ptr<FoundProcessState> state) : pid_(pid), state_(std::move(state)) {}

  int pid() const { return pid_; }
  bool has_ended() const;
  // Ends it by force and waits for its end, at most `limit`; one that has already ended is no
  // error. Fails with the system's text, or "process PID did not end" when the limit passed.
  Result<void> end(std::chrono::milliseconds limit);

 private:
  int pid_;
  std::shared_ptr<FoundProcessState> state_;
};

// The processes of the current user, this process aside, that run `match.program` with
// `match.option` directly followed by `match.value` among their arguments. Processes of other
// users are never looked into. A program that does not exist matches nothing.
Result<std::vector<FoundProcess>> find_processes(const ProcessMatch& match);

}  // namespace zv::platform
