// The heartbeat loop and one beat.
#include "heartbeat/heartbeat.hpp"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <utility>

#include "http/base_url.hpp"
#include "http/form_encode.hpp"
#include "http/status_text.hpp"
#include "runtime/runtime.hpp"

namespace zv::heartbeat {

struct LoopHandle::Control {
  std::mutex mutex;
  std::condition_variable idle;
  bool stopped = false;  // guarded by mutex, which is held while the next beat is scheduled
  bool beating = false;  // a beat is on the wire
};

namespace {

constexpr std::string_view heartbeat_path = "/dorodaz/heartbeat";

struct Loop {
  runtime::Runtime& runtime;
  std::string base;
  std::string token;
  Settings settings;
  std::shared_ptr<LoopHandle::Control> control;

  // False when the loop is stopped; else marks a beat as on the wire.
  bool begin_beat() {
    std::lock_guard lock(control->mutex);
    if (control->stopped) return false;
    control->beating = true;
    return true;
  }
};

void write_line(const Settings& settings, const std::string& line) {
  if (settings.write_line) {
    settings.write_line(line);
    return;
  }
  // Without a standard-error stream (a windowed start) the write fails and the line is dropped.
  (void)std::fwrite(line.data(), 1, line.size(), stderr);
  (void)std::fflush(stderr);
}

// Runs on a worker of the run time; posts the next beat on its timer, so the pause holds no thread.
void beat(const std::shared_ptr<Loop>& loop) {
  if (!loop->begin_beat()) return;
  auto outcome = send_heartbeat(loop->base, loop->token, loop->settings.client);
  if (!outcome) write_line(loop->settings, failure_line(outcome.error()));
  // Scheduling under the lock: once stop() has returned, nothing more reaches the run time.
  std::lock_guard lock(loop->control->mutex);
  loop->control->beating = false;
  loop->control->idle.notify_all();
  if (loop->control->stopped) return;
  loop->runtime.spawn_after(loop->settings.pause, [loop] { beat(loop); });
}

}  // namespace

void LoopHandle::stop() {
  if (!control_) return;
  std::lock_guard lock(control_->mutex);
  control_->stopped = true;
}

void LoopHandle::stop_and_wait() {
  if (!control_) return;
  std::unique_lock lock(control_->mutex);
  control_->stopped = true;
  control_->idle.wait(lock, [&] { return !control_->beating; });
}

bool LoopHandle::stopped() const {
  if (!control_) return false;
  std::lock_guard lock(control_->mutex);
  return control_->stopped;
}

LoopHandle start_loop(runtime::Runtime& runtime, std::string base, std::string token, Settings settings) {
  auto control = std::make_shared<LoopHandle::Control>();
  auto loop = std::make_shared<Loop>(Loop{runtime, std::move(base), std::move(token), std::move(settings), control});
  runtime.spawn([loop] { beat(loop); });
  return LoopHandle(std::move(control));
}

Result<void> send_heartbeat(std::string_view base, std::string_view token, const http::ClientOptions& options) {
  http::Client client(options);
  http::Request request;
  request.method = http::Method::post;
  request.url = http::trim_base(base) + std::string(heartbeat_path);
  request.body = http::form_encode({{"password", std::string(token)}});
  request.content_type = http::form_content_type;
  request.keep = http::Keep::nothing;
  request.carries_secret = true;
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("heartbeat_failed_" + http::status_text(response->status));
  }
  return {};
}

std::string failure_line(std::string_view error) {
  return "[zirora-vavizez] heartbeat: " + std::string(error) + "\n";
}

}  // namespace zv::heartbeat
