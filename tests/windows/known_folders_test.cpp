/*
 * Checks Windows platform helpers against the live system. Known folders must resolve to existing
 * absolute directories. OS error text must keep the system's message ahead of the numeric code.
 * Work handed to the stack helper must run on another thread with a large stack. The OS name must
 * read "windows".
 */
#include <windows.h>
#include "platform/known_folders.hpp"

#include <gtest/gtest.h>

#include "platform/system_error.hpp"

namespace zv::platform {
namespace {

TEST(WindowsKnownFolders, RoamingLocalAndProfileResolveToExistingFolders) {
  auto folders = system_known_folders();
  for (KnownFolder folder : {KnownFolder::roaming_data, KnownFolder::local_data, KnownFolder::home}) {
    auto path = folders->resolve(folder);
    ASSERT_TRUE(path) << path.error();
    EXPECT_TRUE(path->is_absolute()) << path->string();
    EXPECT_TRUE(std::filesystem::is_directory(*path)) << path->string();
  }
  // Roaming and local data must be separate folders, or files meant to stay on one machine would
  // share a place with roaming ones.
  EXPECT_NE(*folders->resolve(KnownFolder::roaming_data), *folders->resolve(KnownFolder::local_data));
}

TEST(WindowsSystemError, MissingFileTextEndsWithItsCode) {
  std::string text = system_error_text(2);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  // The length check requires some text before the suffix, so a bare " (os error 2)" fails.
  EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << "the system's message comes first";
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace zv::platform

#include "platform/os_name.hpp"
#include "platform/stack_thread.hpp"

namespace zv::platform {
namespace {

TEST(WindowsStackThread, RunsWorkOnAThreadWithTheRequestedStack) {
  std::size_t reserved = 0;
  DWORD caller = GetCurrentThreadId();
  DWORD worker = caller;
  // 8u << 20 is 8,388,608 bytes (8 MiB); the test reads worker and reserved after the call, so it
  // relies on the work having finished by then.
  ASSERT_TRUE(run_on_thread_with_stack(8u << 20, [&] {
    worker = GetCurrentThreadId();
    ULONG_PTR low = 0, high = 0;
    GetCurrentThreadStackLimits(&low, &high);
    // high - low spans the thread's whole stack range, so it measures the reservation rather than
    // what is committed.
    reserved = high - low;
  }));
  EXPECT_NE(worker, caller);
  EXPECT_GE(reserved, 8u << 20);
}

TEST(WindowsOsName, IsWindows) { EXPECT_STREQ(os_name(), "windows"); }

}  // namespace
}  // namespace zv::platform
