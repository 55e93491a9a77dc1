// The heartbeat: one loop per enrolled token, posting it to the server about every two minutes.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "http/client.hpp"

namespace zv::runtime {
class Runtime;
}

namespace zv::heartbeat {

// The fixed values of a loop; the product uses the defaults, tests shorten them.
struct Settings {
  std::chrono::steady_clock::duration pause = std::chrono::seconds(120);
  http::ClientOptions client;
  // Receives each whole failure line, line feed included, on the loop's worker thread.
  // Empty: standard error.
  std::function<void(std::string_view line)> write_line;
};

// Controls one loop. Copies share the loop; dropping every copy leaves the loop running.
class LoopHandle {
 public:
  LoopHandle() = default;
  // No beat starts after this call; a beat already on the wire finishes (its failure line included)
  // but schedules nothing, so once stop() returns the loop no longer touches the run time.
  // Thread-safe; stopping twice, or an empty handle, does nothing.
  void stop();
  // stop(), then waits until a beat on the wire has ended, so nothing of this loop reaches the
  // server after it returns ("disconnect" sends its notice only then). Must not be called from
  // the loop's own beat. The wait is bounded by the request's time limit.
  void stop_and_wait();
  bool stopped() const;
  explicit operator bool() const { return static_cast<bool>(control_); }

  struct Control;  // shared by the handle and the loop

 private:
  friend LoopHandle start_loop(runtime::Runtime&, std::string, std::string, Settings);
  explicit LoopHandle(std::shared_ptr<Control> control) : control_(std::move(control)) {}
  std::shared_ptr<Control> control_;
};

// Starts one loop on `runtime` and returns at once: the first beat is posted as soon as the run time
// runs the task, each next one `settings.pause` after the previous one ended (its failure line
// written). Waiting holds no thread. `runtime` must outlive the loop.
LoopHandle start_loop(runtime::Runtime& runtime, std::string base, std::string token, Settings settings = {});

// One beat: POST of "password" = token to base (trailing "/" removed) + "/dorodaz/heartbeat".
// Fails with the client's message or "heartbeat_failed_" + status text.
Result<void> send_heartbeat(std::string_view base, std::string_view token,
                            const http::ClientOptions& options = {});

// The line a failed beat writes: "[zirora-vavizez] heartbeat: " + error + "\n".
std::string failure_line(std::string_view error);

}  // namespace zv::heartbeat
