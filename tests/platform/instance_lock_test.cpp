// The instance lock on real files: one holder at a time, refusals that name the fault, and no
// descriptor left behind by any outcome.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/instance_lock.hpp"
#include "support/session/temp_dir.hpp"

namespace zv::platform {
namespace {

// Counts the entries of /proc/self/fd. The iterator's own descriptor is counted in every call
// alike, so the comparisons stay fair.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {}));
}

TEST(InstanceLock, OneHolderAtATimeAndTheLockGoesWithItsOwner) {
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0700);
  const auto path = dir.path() / "instance.lock";
  // The baseline that every later count is checked against.
  const std::size_t before = open_descriptors();
  {
    auto first = InstanceLock::try_acquire(path);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->held());
    // Contention is not an error: the call succeeds and reports the lock as not held.
    auto second = InstanceLock::try_acquire(path);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->held());
    EXPECT_EQ(open_descriptors(), before + 1);  // the refused attempt closed its own

    // The lock moves with its owner, and a fresh attempt is still refused.
    InstanceLock moved = std::move(*first);
    EXPECT_TRUE(moved.held());
    EXPECT_FALSE(InstanceLock::try_acquire(path)->held());
  }
  // Destroying every lock closes every descriptor, and the file can then be locked again.
  EXPECT_EQ(open_descriptors(), before);
  auto again = InstanceLock::try_acquire(path);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->held());
}

TEST(InstanceLock, FilesAndFoldersOthersCouldTouchAreRefused) {
  test::TempDir dir;
  const auto open_folder = dir.path() / "open";
  const auto private_folder = dir.path() / "private";
  std::filesystem::create_directories(open_folder);
  // A directory sits where the lock file would go.
  std::filesystem::create_directories(private_folder / "folder.lock");
  ::chmod(open_folder.c_str(), 0777);
  ::chmod(private_folder.c_str(), 0700);
  std::ofstream(dir.path() / "elsewhere") << "x";
  // The expected text is the system's ELOOP message, so the link is refused rather than followed.
  std::filesystem::create_symlink(dir.path() / "elsewhere", private_folder / "link.lock");
  struct Case {
    const char* name;
    std::filesystem::path path;
    std::string error;
  };
  // Only the permissive-folder case uses the lock's own wording; the others expect system error
  // texts.
  const Case cases[] = {
      {"folder writable by others", open_folder / "instance.lock", "lock folder is not private: " + open_folder.string()},
      {"a link", private_folder / "link.lock", "Too many levels of symbolic links"},
      {"a folder", private_folder / "folder.lock", "Is a directory"},
      {"missing folder", dir.path() / "missing" / "instance.lock", "No such file or directory"},
  };
  const std::size_t before = open_descriptors();
  for (const auto& c : cases) {
    auto lock = InstanceLock::try_acquire(c.path);
    ASSERT_FALSE(lock) << c.name;
    EXPECT_EQ(lock.error(), c.error) << c.name;
  }
  // No refusal may leave a descriptor open.
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
}  // namespace zv::platform
