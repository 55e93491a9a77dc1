// A real Syncthing started by a test: its own home, a GUI on a free loopback port, a key the test
// chose, talking to other devices over loopback only. It also plays the service's side: add a
// device, share a folder, read the configuration back.
#pragma once

#include <chrono>
#include <functional>
#include <thread>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "http/client.hpp"
#include "platform/child_process.hpp"
#include "syncthing/instance.hpp"
#include "syncthing/settings.hpp"

namespace zv::test {

// Settings of the syncthing module aimed at a GUI on 127.0.0.1:gui_port.
syncthing::Settings settings_for_port(int gui_port);

// Waits for the child's end, which a drain task reports; safe from any thread.
class ExitWatch {
 public:
  ExitWatch();
  // For spawn_sidecar's on_exit or drain_sidecar_output.
  std::function<void(const platform::ChildExit&)> callback() const;
  // The end, or nullopt when it has not come within `limit`.
  std::optional<platform::ChildExit> wait(std::chrono::milliseconds limit) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

class TestSyncthing {
 public:
  struct Options {
    std::filesystem::path home;  // prepared (keys, loopback-only config.xml) when it has no config.xml
    std::string api_key;         // empty: a new key
    int gui_port = 0;            // 0: a free port
    int listen_port = 0;         // 0: a free port; only used when the home is prepared here
    bool wait_ready = true;      // return only once the REST interface answers
  };

  // Starts it the way the agent does (same arguments, key in STGUIAPIKEY, STMONITORED=yes).
  static Result<std::unique_ptr<TestSyncthing>> start(Options options);
  // With the defaults in `home`.
  static Result<std::unique_ptr<TestSyncthing>> start(const std::filesystem::path& home);
  ~TestSyncthing();  // kills it and waits for its end
  TestSyncthing(const TestSyncthing&) = delete;
  TestSyncthing& operator=(const TestSyncthing&) = delete;

  const std::filesystem::path& home() const { return home_; }
  const std::string& api_key() const { return api_key_; }
  const std::string& device_id() const { return device_id_; }
  int gui_port() const { return gui_port_; }
  int listen_port() const { return listen_port_; }
  std::string listen_address() const;  // "tcp://127.0.0.1:PORT"
  int pid() const { return pid_; }
  // Its key and process, for the syncthing module's calls.
  syncthing::Instance instance() const { return {api_key_, pid_, peer_memo_}; }
  syncthing::Settings settings() const { return settings_for_port(gui_port_); }

  // The handle, for a holder of its own (the agent's syncthing_child); kill() then does nothing,
  // and the holder must end the process before this object goes.
  platform::ChildHandle take_handle();
  // Forced kill; returns once the process has ended and been reaped.
  void kill();
  // The end of the process, if it came within `limit`.
  std::optional<platform::ChildExit> wait_exit(std::chrono::milliseconds limit) const;

  // REST with this instance's key. get: the body as JSON whatever the status.
  Result<nlohmann::json> get(const std::string& path) const;
  // Fails unless the status is 200..299.
  Result<void> send(http::Method method, const std::string& path,
                    const std::optional<nlohmann::json>& body = std::nullopt) const;

  // The service's side: a device with its addresses, and a send-receive folder shared with devices.
  Result<void> add_device(const std::string& device_id, const std::vector<std::string>& addresses) const;
  Result<void> share_folder(const std::string& folder_id, const std::filesystem::path& path,
                            const std::vector<std::string>& device_ids) const;

 private:
  TestSyncthing() = default;

  std::filesystem::path home_;
  std::string api_key_;
  std::string device_id_;
  int gui_port_ = 0;
  std::shared_ptr<platform::LoopbackPeerMemo> peer_memo_ = platform::new_loopback_peer_memo();
  int listen_port_ = 0;
  int pid_ = 0;
  std::optional<platform::ChildHandle> handle_;
  ExitWatch exit_;
  std::thread drain_;
};

// Kills the child when the test ends, however it ends: a dropped handle would leave it running.
class ScopedChild {
 public:
  explicit ScopedChild(platform::ChildHandle handle) : handle_(std::move(handle)) {}
  ~ScopedChild() { (void)kill(); }  // a destructor has nowhere to report a failed kill
  ScopedChild(const ScopedChild&) = delete;
  ScopedChild& operator=(const ScopedChild&) = delete;

  Result<void> kill() {
    if (!handle_) return {};
    auto killed = handle_->kill();
    handle_.reset();
    return killed;
  }
  int pid() const { return handle_ ? handle_->pid() : 0; }

 private:
  std::optional<platform::ChildHandle> handle_;
};

// Polls `done` every 200 ms until it holds or `limit` passes; gives its last answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit);

}  // namespace zv::test
