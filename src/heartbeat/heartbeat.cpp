// The heartbeat loop and one beat.
#include "heartbeat/heartbeat.hpp"

#include <cstdio>
#include <utility>

#include "enrollment/server_base_url.hpp"
#include "http/form_encode.hpp"
#include "http/status_text.hpp"
#include "runtime/runtime.hpp"

namespace zv::heartbeat {
namespace {

constexpr std::string_view heartbeat_path = "/dorodaz/heartbeat";

struct Loop {
  runtime::Runtime& runtime;
  std::string base;
  std::string token;
  Settings settings;
  std::shared_ptr<std::atomic<bool>> stopped;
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
  if (loop->stopped->load()) return;
  auto outcome = send_heartbeat(loop->base, loop->token, loop->settings.client);
  if (!outcome) write_line(loop->settings, failure_line(outcome.error()));
  if (loop->stopped->load()) return;
  loop->runtime.spawn_after(loop->settings.pause, [loop] { beat(loop); });
}

}  // namespace

void LoopHandle::stop() {
  if (stopped_) stopped_->store(true);
}

bool LoopHandle::stopped() const { return stopped_ && stopped_->load(); }

LoopHandle start_loop(runtime::Runtime& runtime, std::string base, std::string token, Settings settings) {
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto loop = std::make_shared<Loop>(Loop{runtime, std::move(base), std::move(token), std::move(settings), stopped});
  runtime.spawn([loop] { beat(loop); });
  return LoopHandle(std::move(stopped));
}

Result<void> send_heartbeat(std::string_view base, std::string_view token, const http::ClientOptions& options) {
  http::Client client(options);
  http::Request request;
  request.method = http::Method::post;
  request.url = enrollment::trim_base(base) + std::string(heartbeat_path);
  request.body = http::form_encode({{"password", std::string(token)}});
  request.content_type = http::form_content_type;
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
