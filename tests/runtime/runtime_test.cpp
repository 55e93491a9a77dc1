// The run time's tasks and timers, observed through real threads.
#include "runtime/runtime.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace zv::runtime {
namespace {

using namespace std::chrono_literals;

// Counts this process's threads as the entries of /proc/self/task, so the tests can see workers
// start and end without looking into the pool.
std::size_t thread_count() {
  std::size_t n = 0;
  for ([[maybe_unused]] auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Waits on the future with a generous limit, so a fault fails the test instead of hanging it.
template <class T>
bool ready(std::future<T>& f, std::chrono::seconds limit = 10s) {
  return f.wait_for(limit) == std::future_status::ready;
}

TEST(Runtime, RunsEveryOneOfAThousandTasks) {
  Runtime rt;
  std::atomic<int> done{0};
  std::latch all(1000);
  for (int i = 0; i < 1000; ++i) {
    rt.spawn([&] {
      ++done;
      all.count_down();
    });
  }
  // Returns only after 1000 count_downs, each made after its task's increment, so done is complete
  // when it is read.
  all.wait();
  EXPECT_EQ(done.load(), 1000);
}

TEST(Runtime, ABlockingTaskNeverDelaysAnother) {
  Runtime rt;
  std::promise<void> release;
  // Shared so each blocking task holds its own copy of one future, and a single set_value releases
  // them all.
  auto blocker = release.get_future().share();
  std::atomic<int> blocked{0};
  for (int i = 0; i < 8; ++i) {
    rt.spawn([&, blocker] {
      // Eight tasks block until the release, and the ninth must still run, so a pool capped at
      // eight workers or fewer fails here.
      ++blocked;
      blocker.wait();
    });
  }
  std::promise<void> other;
  auto other_done = other.get_future();
  rt.spawn([&] { other.set_value(); });
  EXPECT_TRUE(ready(other_done));
  // Released after the check so the blocked tasks end and the destructor, which waits for running
  // tasks, can return.
  release.set_value();
}

TEST(Runtime, AnIdleWorkerIsReused) {
  Runtime rt;
  auto run_once = [&] {
    std::promise<std::thread::id> id;
    auto f = id.get_future();
    rt.spawn([&] { id.set_value(std::this_thread::get_id()); });
    EXPECT_TRUE(ready(f));
    return f.get();
  };
  // A worker may still be on its way back to waiting when the next task comes, and a new one
  // starts then; a pool that reuses its idle workers soon runs a task on a thread seen before.
  std::set<std::thread::id> seen{run_once()};
  bool reused = false;
  // Up to 100 rounds, 50 ms apart, for a task to land on a thread already in seen.
  for (int round = 0; round < 100 && !reused; ++round) {
    std::this_thread::sleep_for(50ms);
    reused = !seen.insert(run_once()).second;
  }
  EXPECT_TRUE(reused);
}

TEST(Runtime, IdleWorkersEndAfterTheirTimeout) {
  // A 50 ms idle timeout lets the ten workers end well within the 10 s wait below.
  Runtime rt(RuntimeOptions{.idle_timeout = 50ms});
  std::size_t before = thread_count();
  std::latch started(10);
  std::promise<void> release;
  auto blocker = release.get_future().share();
  for (int i = 0; i < 10; ++i) {
    rt.spawn([&, blocker] {
      started.count_down();
      blocker.wait();
    });
  }
  started.wait();
  // Ten tasks blocked at the same time each hold a thread, so the count rises by at least ten.
  EXPECT_GE(thread_count(), before + 10);
  release.set_value();
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (thread_count() > before && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(thread_count(), before);
}

TEST(Runtime, TimersFireInTheOrderOfTheirDueTimes) {
  Runtime rt;
  std::mutex mutex;
  std::vector<int> order;
  std::latch all(4);
  auto record = [&](int n) {
    return [&, n] {
      {
        std::lock_guard lock(mutex);
        order.push_back(n);
      }
      all.count_down();
    };
  };
  // The timers are added out of order, so the recorded order follows due times and not the order
  // of the calls.
  rt.spawn_after(300ms, record(3));
  rt.spawn_after(100ms, record(1));
  rt.spawn_after(0ms, record(0));
  rt.spawn_after(200ms, record(2));
  all.wait();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Runtime, PendingTimersHoldNoThreadAndDoNotHoldTheDestructor) {
  std::atomic<int> fired{0};
  {
    Runtime rt;
    std::size_t before = thread_count();
    // A hundred timers two minutes out: an unchanged thread count shows they hold no thread, and
    // the block ending promptly shows the destructor does not wait for them.
    for (int i = 0; i < 100; ++i) rt.spawn_after(120s, [&] { ++fired; });
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(thread_count(), before);
  }
  // Timers still pending when the runtime is destroyed are dropped, not run.
  EXPECT_EQ(fired.load(), 0);
}

TEST(Runtime, ATimerThatIsDueLaterDoesNotHoldOneThatIsDueSooner) {
  Runtime rt;
  // The 60 s timer is added first, so a timer queue served in insertion order would keep the 10 ms
  // timer waiting behind it.
  rt.spawn_after(60s, [] {});
  std::promise<void> soon;
  auto f = soon.get_future();
  rt.spawn_after(10ms, [&] { soon.set_value(); });
  EXPECT_TRUE(ready(f));
}

TEST(Runtime, AThrowingTaskIsDroppedAndTheRuntimeGoesOn) {
  Runtime rt;
  // One throw of a std exception from a task and one of an int from a timer; the follow-up spawns
  // from inside a timer, so both paths are shown to still work.
  rt.spawn([] { throw std::runtime_error("lost"); });
  rt.spawn_after(1ms, [] { throw 42; });
  std::promise<void> next;
  auto f = next.get_future();
  rt.spawn_after(20ms, [&] { rt.spawn([&] { next.set_value(); }); });
  EXPECT_TRUE(ready(f));
}

TEST(Runtime, DestructorWaitsForRunningTasks) {
  std::atomic<bool> finished{false};
  {
    Runtime rt;
    std::latch started(1);
    rt.spawn([&] {
      started.count_down();
      // The sleep keeps the task running while the destructor starts.
      std::this_thread::sleep_for(100ms);
      finished = true;
    });
    started.wait();
  }
  EXPECT_TRUE(finished.load());
}

TEST(Runtime, ATaskThatReschedulesItselfWhileTheRuntimeGoesDownIsDropped) {
  std::atomic<bool> rescheduled{false};
  {
    Runtime rt;
    std::latch started(1);
    rt.spawn([&] {
      started.count_down();
      std::this_thread::sleep_for(100ms);  // the destructor is running by now
      rt.spawn_after(1ms, [] {});
      rt.spawn([] {});
      rescheduled = true;
    });
    started.wait();
  }
  // rescheduled is true only if both spawn calls returned during destruction, neither blocking nor
  // throwing out of the task.
  EXPECT_TRUE(rescheduled.load());
}

}  // namespace
}  // namespace zv::runtime
