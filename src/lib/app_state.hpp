// The process-wide shared state: three slots, each behind its own lock.
#pragma once

#include <mutex>
#include <optional>
#include <utility>

#include "creds/local_config.hpp"
#include "platform/child_process.hpp"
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

struct AppState {
  explicit AppState(creds::LocalConfig loaded) : local_config(std::move(loaded)) {}

  Slot<creds::LocalConfig> local_config;
  Slot<std::optional<platform::ChildHandle>> syncthing_child;
  Slot<std::optional<updater::Update>> pending_update;
};

}  // namespace zv
