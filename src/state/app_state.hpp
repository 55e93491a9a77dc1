// The process-wide shared state: three slots, each behind its own lock, plus what keeps Syncthing
// and the heartbeat from multiplying (the launch lock, the heartbeat loop, the restart record).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "creds/local_config.hpp"
#include "platform/child_process.hpp"
#include "platform/loopback_listener.hpp"
#include "state/fixed_values.hpp"
#include "updater/update.hpp"

namespace zv {

// A value behind a plain lock, held only to copy it out, put a new one in or take it out.
template <class T>
class Slot {
 public:
  explicit Slot(T initial = T{}) : value_(std::move(initial)) {}

  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void replace(T value) {
    T old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(value_, std::move(value));
    }
    // the old value is dropped outside the lock
  }
  T take() {
    std::lock_guard lock(mutex_);
    return std::exchange(value_, T{});
  }
  // Runs f on the value under the lock (the kill in "disconnect"); f must not wait on anything else.
  template <class F>
  decltype(auto) with_lock(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
};

// Stops a background loop when asked, or when dropped; stopping twice is harmless.
class LoopStopper {
 public:
  LoopStopper() = default;
  explicit LoopStopper(std::function<void()> stop) : stop_(std::move(stop)) {}
  ~LoopStopper() { stop(); }
  LoopStopper(LoopStopper&& other) noexcept : stop_(std::exchange(other.stop_, nullptr)) {}
  LoopStopper& operator=(LoopStopper&& other) noexcept {
    if (this != &other) {
      stop();
      stop_ = std::exchange(other.stop_, nullptr);
    }
    return *this;
  }
  LoopStopper(const LoopStopper&) = delete;
  LoopStopper& operator=(const LoopStopper&) = delete;

  void stop() {
    if (auto f = std::exchange(stop_, nullptr)) f();
  }

 private:
  std::function<void()> stop_;
};

struct AppState {
  explicit AppState(creds::LocalConfig loaded, state::FixedValues fixed_values = {})
      : fixed(std::move(fixed_values)), local_config(std::move(loaded)) {}

  // The product's constants (server origin, Syncthing address, pauses); never changes.
  const state::FixedValues fixed;

  Slot<creds::LocalConfig> local_config;
  Slot<std::optional<platform::ChildHandle>> syncthing_child;
  // What the REST calls' checks found of the Syncthing child's sockets; it follows the child.
  const std::shared_ptr<platform::LoopbackPeerMemo> syncthing_peer = platform::new_loopback_peer_memo();
  // Held by a launch of Syncthing from taking the old child out to putting the new one in, by a
  // restart and by a sign-in's commit, so these never overlap and no handle is dropped while
  // its process runs, and by "disconnect" over its stop. Taken only through commands/background.
  std::mutex sidecar_launch;
  Slot<std::optional<updater::Update>> pending_update;

  // The heartbeat loop of the current sign-in (or of the start-up while enrolled). A later one
  // replaces it and "disconnect" takes it out; either way the old loop stops, so a device never
  // beats twice and a withdrawn token is not posted. Filled only by the commands' heartbeat start
  // (commands/background), which stops the loop held before.
  Slot<std::optional<LoopStopper>> heartbeat_loop;

  // When the child held in syncthing_child was restarted after it asked for it (exit code 3),
  // within the restart window of the fixed values. Touched only by the restart of an ended child
  // in commands/background, under sidecar_launch.
  Slot<std::vector<std::chrono::steady_clock::time_point>> sidecar_restarts;
};

}  // namespace zv
