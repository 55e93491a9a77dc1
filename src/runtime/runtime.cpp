#include "runtime/runtime.hpp"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace zv::runtime {
namespace {

// The worker pool. Workers are detached and each holds the pool by shared_ptr, so a worker
// that ends on its own never touches freed memory.
class Pool : public std::enable_shared_from_this<Pool> {
 public:
  explicit Pool(std::chrono::milliseconds idle_timeout) : idle_timeout_(idle_timeout) {}

  void submit(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    queue_.push_back(std::move(task));
    if (idle_ >= queue_.size()) {
      work_.notify_one();
      return;
    }
    ++live_;
    try {
      std::thread([self = shared_from_this()] { self->work(); }).detach();
    } catch (...) {
      // No new thread: the task waits for the next worker that frees up.
      --live_;
    }
  }

  // Lets queued tasks finish, then waits for every worker but the calling one to end.
  void stop() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    work_.notify_all();
    std::size_t self = current_pool == this ? 1 : 0;
    ended_.wait(lock, [&] { return live_ <= self; });
  }

 private:
  void work() {
    current_pool = this;
    std::unique_lock lock(mutex_);
    while (true) {
      if (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run(task);
        task = nullptr;  // captured state ends outside the lock
        lock.lock();
        continue;
      }
      if (stopping_) break;
      ++idle_;
      bool woken = work_.wait_for(lock, idle_timeout_, [&] { return !queue_.empty() || stopping_; });
      --idle_;
      if (!woken) break;
    }
    --live_;
    ended_.notify_all();
  }

  static void run(std::function<void()>& task) {
    try {
      task();
    } catch (...) {
      // A task's failure ends that task only.
    }
  }

  static thread_local const Pool* current_pool;

  const std::chrono::milliseconds idle_timeout_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable ended_;
  std::deque<std::function<void()>> queue_;
  std::size_t idle_ = 0;
  std::size_t live_ = 0;
  bool stopping_ = false;
};

thread_local const Pool* Pool::current_pool = nullptr;

// One thread sleeps until the earliest timer is due and hands it to the pool.
class Timers {
 public:
  explicit Timers(std::shared_ptr<Pool> pool) : pool_(std::move(pool)), thread_([this] { loop(); }) {}

  ~Timers() { stop(); }

  // Pending timers never run and later adds are dropped; the object stays usable, so a task
  // that schedules itself while the runtime goes down finds a stopped queue, not freed memory.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void add(std::chrono::steady_clock::time_point due, std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      heap_.push(Entry{due, next_seq_++, std::move(task)});
    }
    changed_.notify_all();
  }

 private:
  struct Entry {
    std::chrono::steady_clock::time_point due;
    std::uint64_t seq;  // equal due times run in the order they were added
    std::function<void()> task;
  };
  struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.due != b.due ? a.due > b.due : a.seq > b.seq;
    }
  };

  void loop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      if (heap_.empty()) {
        changed_.wait(lock);
        continue;
      }
      auto due = heap_.top().due;
      if (std::chrono::steady_clock::now() < due) {
        changed_.wait_until(lock, due);
        continue;
      }
      // priority_queue gives only const access to its top; the task is moved out by a cast
      // right before the pop.
      auto task = std::move(const_cast<Entry&>(heap_.top()).task);
      heap_.pop();
      lock.unlock();
      pool_->submit(std::move(task));
      lock.lock();
    }
    // Pending timers are dropped on this thread, outside the lock.
    std::priority_queue<Entry, std::vector<Entry>, Later> dropped;
    dropped.swap(heap_);
    lock.unlock();
  }

  std::shared_ptr<Pool> pool_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::priority_queue<Entry, std::vector<Entry>, Later> heap_;
  std::uint64_t next_seq_ = 0;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

struct Runtime::Impl {
  explicit Impl(RuntimeOptions options)
      : pool(std::make_shared<Pool>(options.idle_timeout)), timers(std::make_unique<Timers>(pool)) {}
  std::shared_ptr<Pool> pool;
  std::unique_ptr<Timers> timers;
};

Runtime::Runtime() : Runtime(RuntimeOptions{}) {}

Runtime::Runtime(RuntimeOptions options) : impl_(std::make_unique<Impl>(options)) {}

Runtime::~Runtime() {
  impl_->timers->stop();  // pending timers never run
  impl_->pool->stop();
}

void Runtime::spawn(std::function<void()> task) {
  if (task) impl_->pool->submit(std::move(task));
}

void Runtime::spawn_after(std::chrono::steady_clock::duration delay, std::function<void()> task) {
  if (task) impl_->timers->add(std::chrono::steady_clock::now() + delay, std::move(task));
}

}  // namespace zv::runtime
