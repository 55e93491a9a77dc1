// The start-up thread with a chosen stack: it runs the work and is waited for, or fails with the
// system's text and runs nothing.
#include "platform/stack_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>


namespace zv::platform {
namespace {

TEST(StackThread, RunsTheWorkOnAThreadWithThatStack) {
  std::size_t stack = 0;
  const pthread_t caller = pthread_self();
  bool other_thread = false;
  ASSERT_TRUE(run_on_thread_with_stack(8u << 20, [&] {
    other_thread = !pthread_equal(pthread_self(), caller);
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
  }));
  EXPECT_TRUE(other_thread);
  EXPECT_GE(stack, 8u << 20);
}

TEST(StackThread, AThreadThatCannotStartGivesTheSystemsTextAndItsCode) {
  bool ran = false;
  auto started = run_on_thread_with_stack(1, [&] { ran = true; });  // below the system's minimum
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), "Invalid argument (os error 22)");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace zv::platform
