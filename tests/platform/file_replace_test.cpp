/*
 * Tests replace_file against real files in a temporary folder. It must write exact bytes,
 * including embedded NULs and empty content, and report failures as the system's error text. On
 * each save it must also delete leftover temporaries of the same target whose saving process has
 * ended. The helpers read a file back byte for byte and count a folder's entries, so a temporary
 * left behind shows up as one entry too many.
 */
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/file_replace.hpp"
#include "platform/system_error.hpp"
#include "support/session/temp_dir.hpp"

namespace zv::platform {
namespace {

std::string content_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // Streaming the whole buffer copies every byte, embedded NULs included, so the seven-byte
  // content compares exactly.
  out << in.rdbuf();
  return out.str();
}

std::size_t entries_in(const std::filesystem::path& dir) {
  // The iterator skips "." and "..", so a count of 1 means the target alone is left.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(ReplaceFile, CreatesThenReplacesWithoutLeavingATemporary) {
  test::TempDir dir;
  const auto target = dir.path() / "config.json";
  ASSERT_TRUE(replace_file(target, "first"));
  EXPECT_EQ(content_of(target), "first");
  // The explicit length 7 keeps the NUL; the bare literal would stop at "sec".
  ASSERT_TRUE(replace_file(target, std::string("sec\0ond", 7)));
  EXPECT_EQ(content_of(target), std::string("sec\0ond", 7));
  ASSERT_TRUE(replace_file(target, ""));
  EXPECT_EQ(content_of(target), "");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplaceFile, FailsWithTheSystemsTextAndKeepsTheTarget) {
  test::TempDir dir;
  // The parent folder "absent" does not exist, so the save fails with the ENOENT text.
  auto missing = replace_file(dir.path() / "absent" / "config.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), system_error_text(ENOENT));

  // A folder in the target's place: the rename fails, the folder stays, the temporary goes.
  std::filesystem::create_directory(dir.path() / "config.json");
  auto over_folder = replace_file(dir.path() / "config.json", "x");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error(), system_error_text(EISDIR));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "config.json"));
  // The one entry is the folder itself, so the failed save removed its temporary.
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

// The id of a process that has ended and been reaped.
pid_t ended_process_id() {
  pid_t pid = -1;
  char* argv[] = {const_cast<char*>("true"), nullptr};
  char* envp[] = {nullptr};
  // Fails with -1, which the test's ASSERT_GT rejects.
  if (posix_spawnp(&pid, "true", nullptr, nullptr, argv, envp) != 0) return -1;
  ::waitpid(pid, nullptr, 0);
  // Once waitpid has reaped the child, this id names no running process.
  return pid;
}

TEST(ReplaceFile, SweepsTheTemporariesOfEndedSaversOnly) {
  test::TempDir dir;
  const pid_t ended = ended_process_id();
  ASSERT_GT(ended, 0);
  const auto named = [&](const std::string& name) { return dir.path() / name; };
  const std::string mine = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool swept;
  };
  // Names are ".<target>.<pid>-<16 hex>.tmp". Only two are swept: the one whose pid has ended and
  // the form without a pid. This process and its parent are alive, and the other two names belong
  // to another target or another shape, so all four stay.
  const Case cases[] = {
      {".config.json." + std::to_string(ended) + "-0123456789abcdef.tmp", true},   // its saver was killed
      {".config.json.0123456789abcdef.tmp", true},                                 // an older build's
      {".config.json." + mine + "-0123456789abcdef.tmp", false},                   // a live saver's
      {".config.json." + std::to_string(::getppid()) + "-0123456789abcdef.tmp", false},
      {".notes.txt." + std::to_string(ended) + "-0123456789abcdef.tmp", false},    // another file's
      {".config.json.mine.tmp", false},                                            // not a name we make
  };
  // Each file holds a partial write, as an interrupted save would leave it.
  for (const auto& c : cases) std::ofstream(named(c.name)) << "half a rec";

  ASSERT_TRUE(replace_file(dir.path() / "config.json", "whole"));
  EXPECT_EQ(content_of(dir.path() / "config.json"), "whole");
  // A file must exist exactly when it was not to be swept; its name tags any failure.
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(named(c.name)), !c.swept) << c.name;
}

}  // namespace
}  // namespace zv::platform
