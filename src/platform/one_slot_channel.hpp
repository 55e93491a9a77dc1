// A channel that holds one value at a time: the sender waits until the value before was taken.
// Shared by the child-process backends.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace zv::platform {

template <class T>
class OneSlotChannel {
 public:
  // Waits while the slot is full. False when the receiver is gone (the value is dropped).
  bool send(T value) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !slot_ || receiver_gone_; });
    if (receiver_gone_) return false;
    slot_ = std::move(value);
    changed_.notify_all();
    return true;
  }

  // No value follows; the receiver gets what is in the slot, then nullopt.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return slot_.has_value() || closed_; });
    std::optional<T> value = std::move(slot_);
    slot_.reset();
    changed_.notify_all();
    return value;
  }

  // The receiver is gone: every later send returns at once.
  void drop_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    slot_.reset();
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<T> slot_;
  bool closed_ = false;
  bool receiver_gone_ = false;
};

}  // namespace zv::platform
