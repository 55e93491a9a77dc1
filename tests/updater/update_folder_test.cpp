// The update folder on real files: private from the instant it exists whatever the umask, and
// nothing found at a name inside it (a file, a link) is ever written through.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "updater/package.hpp"
#include "updater/restricted_child.hpp"
#include "updater/signing.hpp"

namespace zv::updater {
namespace {
namespace fs = std::filesystem;

// lstat reports a link itself rather than its target. The mask keeps the permission bits together
// with setuid, setgid and sticky, so a private folder (st_mode 040700) gives "0700". An entry that
// does not exist gives "missing".
std::string mode_of(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(status.st_mode & 07777));
  return text;
}

class UpdateFolder : public ::testing::Test {
 protected:
  test::TempFolder temp_;
  fs::path parent_ = temp_.path() / "tmp";
  // outside_ holds the files and link targets that no step of a test may write to.
  fs::path outside_ = temp_.path() / "outside";

  void SetUp() override {
    fs::create_directories(parent_);
    fs::create_directories(outside_);
  }
};

TEST_F(UpdateFolder, IsPrivateFromItsCreationUnderAPermissiveUmask) {
  // On a processor without the filter, the test fails rather than being skipped.
  ASSERT_TRUE(test::can_refuse_wide_creation()) << "no system-call filter for this processor";
  // In the child nothing can be created wider than its owner's, so a folder made wide and narrowed
  // afterwards fails there; a probe shows that the rule holds.
  std::string said = test::in_restricted_child({.refuse_wide_creation = true}, [&]() -> std::string {
    // If a 0755 mkdir succeeds, or fails for any reason other than EPERM, the rule is not in
    // force, and the later mode check would prove nothing.
    if (::mkdir((parent_ / "probe").c_str(), 0755) == 0 || errno != EPERM) return "a wide mkdir went through";
    auto folder = make_update_folder(parent_);
    if (!folder) return folder.error();
    if (auto mode = mode_of(folder->path()); mode != "0700") return "created with mode " + mode;
    if (folder->path().parent_path() != parent_) return "made elsewhere: " + folder->path().string();
    const std::string name = folder->path().filename().string();
    // The name must be a fixed prefix followed by exactly sixteen lowercase hexadecimal digits.
    if (!std::regex_match(name, std::regex("zirora-vavizez-update-[0-9a-f]{16}"))) return "named " + name;
    return "";
  });
  EXPECT_EQ(said, "");
}

TEST_F(UpdateFolder, AUmaskThatTakesTheOwnersOwnBitsStillGivesAFolderItCanFill) {
  std::string said = test::in_restricted_child({}, [&]() -> std::string {
    ::umask(0277);
    auto folder = make_update_folder(parent_);
    if (!folder) return folder.error();
    if (auto mode = mode_of(folder->path()); mode != "0700") return "mode " + mode;
    auto file = folder->create_file("zirora-vavizez-setup.deb");
    if (!file) return file.error();
    return "";
  });
  EXPECT_EQ(said, "");
}

TEST_F(UpdateFolder, AFolderThatCannotBeMadeGivesTheSystemsMessage) {
  auto folder = make_update_folder(parent_ / "missing");
  ASSERT_FALSE(folder.has_value());
  // The system's message for ENOENT comes back unwrapped.
  EXPECT_EQ(folder.error(), "No such file or directory (os error 2)");
}

TEST_F(UpdateFolder, WhateverIsPlantedAtTheInstallersNameIsRefusedAndLeftAsItWas) {
  const fs::path target = outside_ / "target.txt";
  const fs::path nowhere = outside_ / "nowhere.txt";
  test::write_file(target, "the user's own file");
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> plant;
  };
  // Every planted kind, including a dangling link, must make the create fail with EEXIST. So a
  // link is never followed to make or truncate its target.
  const Case cases[] = {
      {"a file", [](const fs::path& at) { test::write_file(at, "planted"); }},
      {"a link to a file", [&](const fs::path& at) { fs::create_symlink(target, at); }},
      {"a link to nowhere", [&](const fs::path& at) { fs::create_symlink(nowhere, at); }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
  };
  for (const auto& c : cases) {
    auto folder = make_update_folder(parent_);
    ASSERT_TRUE(folder.has_value()) << folder.error();
    const fs::path at = folder->path() / "zirora-vavizez-setup.deb";
    c.plant(at);
    // The type is read without following links. After the attempt, this shows the planted entry
    // was neither replaced nor changed.
    const auto planted = fs::symlink_status(at).type();

    auto file = folder->create_file("zirora-vavizez-setup.deb");
    ASSERT_FALSE(file.has_value()) << c.name;
    EXPECT_EQ(file.error(), "File exists (os error 17)") << c.name;
    EXPECT_EQ(fs::symlink_status(at).type(), planted) << c.name;
    if (planted == fs::file_type::regular) {
      EXPECT_EQ(test::read_file(at), "planted") << c.name;
    }
  }
  EXPECT_EQ(test::read_file(target), "the user's own file");
  // nowhere.txt still not existing shows the dangling link was not followed to create its target.
  EXPECT_FALSE(fs::exists(nowhere));
}

TEST_F(UpdateFolder, SubfoldersAreMadeInsideAndNeverThroughALink) {
  auto folder = make_update_folder(parent_);
  ASSERT_TRUE(folder.has_value()) << folder.error();
  // Each missing step of the relative path is made, and each step gets mode 0700, as checked
  // below.
  ASSERT_TRUE(folder->make_folders("a/b/c"));
  ASSERT_TRUE(folder->make_folders("a/b"));  // steps that exist as folders are fine
  EXPECT_EQ(mode_of(folder->path() / "a" / "b" / "c"), "0700");
  ASSERT_TRUE(folder->create_file("a/b/c/setup.exe"));
  EXPECT_TRUE(fs::is_regular_file(folder->path() / "a" / "b" / "c" / "setup.exe"));

  // A link to outside_ and a regular file are placed inside the folder, to be used as path steps
  // in the cases below.
  fs::create_directory_symlink(outside_, folder->path() / "link");
  test::write_file(folder->path() / "file", "x");
  auto refused = [](const char* relative) {
    return "the path `" + std::string(relative) + "` does not lead down from the folder";
  };
  struct Case {
    const char* relative;
    std::string error;
  };
  // A path with a .. step is refused even where it would come back inside, as are absolute and
  // empty paths, with a message naming the path. A link or a file reached as a step gives ENOTDIR
  // instead.
  const Case cases[] = {
      // A folder opened without following a link finds no folder at a link's name.
      {"link/x", "Not a directory (os error 20)"},
      {"link", "Not a directory (os error 20)"},
      {"file/x", "Not a directory (os error 20)"},
      {"a/../link/x", refused("a/../link/x")},
      {"../outside/x", refused("../outside/x")},
      {"/tmp/x", refused("/tmp/x")},
      {"", refused("")},
  };
  for (const auto& c : cases) {
    auto made = folder->make_folders(c.relative);
    ASSERT_FALSE(made.has_value()) << c.relative;
    EXPECT_EQ(made.error(), c.error) << c.relative;
  }
  // A file is made only in a folder reached without a link.
  for (const char* relative : {"link/setup.exe", "link/x/setup.exe"}) {
    auto created = folder->create_file(relative);
    ASSERT_FALSE(created.has_value()) << relative;
    EXPECT_EQ(created.error(), "Not a directory (os error 20)") << relative;
  }
  // outside_ staying empty shows that nothing was created through the link.
  EXPECT_TRUE(fs::is_empty(outside_));
}

}  // namespace
}  // namespace zv::updater
