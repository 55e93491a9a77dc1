// A private desktop for one test: its own HOME and XDG_RUNTIME_DIR, an Xvfb display and a
// session bus; and agent processes started in it, whose standard output is read line by line.
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {

using namespace std::chrono_literals;

class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& env);
  ~Process();  // kills the process if it still runs
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int pid() const { return pid_; }
  // The first line starting with `prefix` (the whole line), waiting up to `limit`.
  std::optional<std::string> wait_line(const std::string& prefix, std::chrono::milliseconds limit = 20s);
  std::vector<std::string> lines();
  std::string stderr_text();
  // The exit code, or nullopt when it has not ended within `limit` (or a signal ended it).
  std::optional<int> wait_exit(std::chrono::milliseconds limit = 20s);
  bool running();

 private:
  // Shared with the readers, which may outlive this object while a grandchild holds the pipes.
  struct Output {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::string err;
  };
  static void read_loop(std::shared_ptr<Output> output, int fd, bool is_stdout);
  int pid_ = -1;
  std::optional<int> status_;
  std::shared_ptr<Output> output_ = std::make_shared<Output>();
};

class DesktopSession {
 public:
  DesktopSession();
  ~DesktopSession();

  const std::filesystem::path& dir() const { return dir_; }
  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }
  // Without `with_bus` the agent finds no session bus.
  std::vector<std::string> env(bool with_bus = true) const;
  std::unique_ptr<Process> start_agent(const std::vector<std::string>& args = {}, bool with_bus = true) const;

 private:
  std::filesystem::path dir_;
  std::string display_;
  std::string bus_address_;
  std::unique_ptr<Process> xvfb_, bus_;
};

// The test agent beside this test binary.
std::filesystem::path test_agent_path();

bool process_alive(int pid);

}  // namespace zv::test
