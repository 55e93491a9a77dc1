// The asynchronous run time: detached tasks and timers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace zv::runtime {

struct RuntimeOptions {
  // A worker with nothing to do for this long ends; the next task starts a new one.
  std::chrono::milliseconds idle_timeout{10'000};
};

// Tasks run on an elastic pool of worker threads: a task that blocks on the network never
// keeps another task from starting. A timer holds no thread while it waits.
// An exception that leaves a task is caught and dropped.
// All members are thread-safe.
class Runtime {
 public:
  Runtime();
  explicit Runtime(RuntimeOptions options);
  // Stops the timers (pending ones never run) and waits for running tasks only as long as they
  // take. A task that never ends (the drain of a child that outlives the agent) holds it, so a
  // program leaves such a runtime by ending the process, not by destroying the runtime.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  void spawn_after(std::chrono::steady_clock::duration delay, std::function<void()> task);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::runtime
