/*
 * Starts a real Syncthing child for tests and talks to its REST interface. start fills in the key
 * and ports, then either prepares a fresh home or reads the listen port and device id back from an
 * existing one. It spawns the binary with the sidecar's arguments and environment and runs a drain
 * thread that reports the exit to an ExitWatch. ExitWatch shares a mutex, a condition variable and
 * an optional exit between that callback and waiters on any thread. get and send build a new HTTP
 * client for each call and attach the key header; add_device and share_folder are PUT requests
 * made through send.
 */
#include "support/syncthing/test_syncthing.hpp"

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>

#include "support/syncthing/syncthing_home.hpp"
#include "syncthing/api_key.hpp"
#include "syncthing/readiness.hpp"
#include "syncthing/sidecar.hpp"

namespace zv::test {

syncthing::Settings settings_for_port(int gui_port) {
  syncthing::Settings settings;
  settings.gui_address = "127.0.0.1:" + std::to_string(gui_port);
  settings.base = "http://" + settings.gui_address;
  return settings;
}

struct ExitWatch::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<platform::ChildExit> exit;
};

ExitWatch::ExitWatch() : shared_(std::make_shared<Shared>()) {}

std::function<void(const platform::ChildExit&)> ExitWatch::callback() const {
  // Captures the shared_ptr by value, so the state lives as long as any copy of the callback; a
  // later exit overwrites an earlier one.
  return [shared = shared_](const platform::ChildExit& exit) {
    std::lock_guard lock(shared->mutex);
    shared->exit = exit;
    shared->changed.notify_all();
  };
}

std::optional<platform::ChildExit> ExitWatch::wait(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  // Returns whatever is stored after the wait, so an exit already recorded comes back at once and
  // nullopt means none arrived within limit.
  shared_->changed.wait_for(lock, limit, [&] { return shared_->exit.has_value(); });
  return shared_->exit;
}

namespace {

// The port of the listen address a prepared home was given.
int listen_port_of(const std::filesystem::path& home) {
  std::ifstream file(home / "config.xml", std::ios::binary);
  const std::string xml(std::istreambuf_iterator<char>(file), {});
  std::smatch match;
  if (std::regex_search(xml, match, std::regex("<listenAddress>tcp://127\\.0\\.0\\.1:([0-9]+)</listenAddress>")))
    return std::stoi(match[1]);
  return 0;
}

}  // namespace

Result<std::unique_ptr<TestSyncthing>> TestSyncthing::start(Options options) {
  std::unique_ptr<TestSyncthing> st(new TestSyncthing());
  st->home_ = options.home;
  st->api_key_ = options.api_key.empty() ? syncthing::generate_api_key() : options.api_key;
  st->gui_port_ = options.gui_port ? options.gui_port : free_port();

  std::error_code ec;
  std::filesystem::create_directories(st->home_, ec);
  // The presence of config.xml decides: a fresh home uses options.listen_port or a free one, while
  // an existing home keeps the port written in its config.
  if (!std::filesystem::exists(st->home_ / "config.xml")) {
    st->listen_port_ = options.listen_port ? options.listen_port : free_port();
    auto id = prepare_home(st->home_, st->listen_port_);
    if (!id) return fail(id.error());
    st->device_id_ = *id;
  } else {
    st->listen_port_ = listen_port_of(st->home_);
    auto id = device_id_of(st->home_);
    if (!id) return fail(id.error());
    st->device_id_ = *id;
  }

  platform::ChildCommand command;
  command.program = syncthing_program();
  command.args = syncthing::sidecar_arguments(st->home_.string(), st->settings());
  command.env = {{"STGUIAPIKEY", st->api_key_}, {"STMONITORED", "yes"}};
  auto child = platform::spawn_child(command);
  if (!child) return fail(child.error());
  // The pid is copied before the handle moves, so pid() still answers after take_handle.
  st->pid_ = child->handle.pid();
  st->handle_.emplace(std::move(child->handle));
  // The drain thread owns the event stream; its callback holds its own reference to the ExitWatch
  // state.
  st->drain_ = std::thread([events = std::move(child->events), on_exit = st->exit_.callback()]() mutable {
    syncthing::drain_sidecar_output(std::move(events), on_exit);
  });

  if (options.wait_ready) {
    // If readiness fails, returning drops st, whose destructor kills the child and joins the drain
    // thread.
    if (auto ready = syncthing::wait_ready(st->instance(), st->settings()); !ready) return fail(ready.error());
  }
  return st;
}

Result<std::unique_ptr<TestSyncthing>> TestSyncthing::start(const std::filesystem::path& home) {
  Options options;
  options.home = home;
  return start(std::move(options));
}

TestSyncthing::~TestSyncthing() {
  // The child is ended before the join, because the join waits for the drain thread to finish.
  kill();
  if (drain_.joinable()) drain_.join();
}

std::string TestSyncthing::listen_address() const {
  return "tcp://127.0.0.1:" + std::to_string(listen_port_);
}

platform::ChildHandle TestSyncthing::take_handle() {
  // Requires the handle still to be held; afterwards kill() returns at once because handle_ is
  // empty.
  platform::ChildHandle handle = std::move(*handle_);
  handle_.reset();
  return handle;
}

void TestSyncthing::kill() {
  if (!handle_) return;
  (void)handle_->kill();
  handle_.reset();
  (void)exit_.wait(std::chrono::seconds(30));
}

std::optional<platform::ChildExit> TestSyncthing::wait_exit(std::chrono::milliseconds limit) const {
  return exit_.wait(limit);
}

Result<nlohmann::json> TestSyncthing::get(const std::string& path) const {
  http::Client client;
  http::Request request;
  request.url = settings().base + path;
  request.headers = {{"X-API-Key", api_key_}};
  auto response = client.send(request);
  if (!response) return fail(response.error());
  // With exceptions off, a body that is not JSON comes back discarded instead of throwing; an
  // error status with a JSON body still succeeds.
  auto body = nlohmann::json::parse(response->body, nullptr, false);
  if (body.is_discarded()) return fail("GET " + path + ": " + std::to_string(response->status) + " " + response->body);
  return body;
}

Result<void> TestSyncthing::send(http::Method method, const std::string& path,
                                 const std::optional<nlohmann::json>& body) const {
  http::Client client;
  http::Request request;
  request.method = method;
  request.url = settings().base + path;
  request.headers = {{"X-API-Key", api_key_}};
  if (body) {
    request.body = body->dump();
    request.content_type = "application/json";
  }
  auto response = client.send(request);
  if (!response) return fail(response.error());
  // Any status outside 200..299 fails with the path, status and body, e.g.
  // "/rest/config/devices/X: 404 ...".
  if (response->status < 200 || response->status > 299)
    return fail(path + ": " + std::to_string(response->status) + " " + response->body);
  return {};
}

Result<void> TestSyncthing::add_device(const std::string& device_id,
                                       const std::vector<std::string>& addresses) const {
  return send(http::Method::put, "/rest/config/devices/" + device_id,
              nlohmann::json{{"deviceID", device_id}, {"addresses", addresses}, {"name", "test peer"}});
}

Result<void> TestSyncthing::share_folder(const std::string& folder_id, const std::filesystem::path& path,
                                         const std::vector<std::string>& device_ids) const {
  nlohmann::json devices = nlohmann::json::array();
  // Each entry carries only the id, e.g. {"deviceID": "ID1"}.
  for (const auto& id : device_ids) devices.push_back({{"deviceID", id}});
  std::error_code ec;
  // The folder is created before the request, and any error from creating it is ignored.
  std::filesystem::create_directories(path, ec);
  return send(http::Method::put, "/rest/config/folders/" + folder_id,
              nlohmann::json{{"id", folder_id},
                             {"path", path.string()},
                             {"type", "sendreceive"},
                             {"devices", devices},
                             {"fsWatcherEnabled", true},
                             {"rescanIntervalS", 3600}});
}

// After the deadline it asks once more, so a condition that became true during the last sleep
// still counts; a limit of 0 asks exactly once.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return done();
}

}  // namespace zv::test
