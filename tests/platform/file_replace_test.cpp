#include <gtest/gtest.h>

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
  out << in.rdbuf();
  return out.str();
}

std::size_t entries_in(const std::filesystem::path& dir) {
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

TEST(ReplaceFile, CreatesThenReplacesWithoutLeavingATemporary) {
  test::TempDir dir;
  const auto target = dir.path() / "config.json";
  ASSERT_TRUE(replace_file(target, "first"));
  EXPECT_EQ(content_of(target), "first");
  ASSERT_TRUE(replace_file(target, std::string("sec\0ond", 7)));
  EXPECT_EQ(content_of(target), std::string("sec\0ond", 7));
  ASSERT_TRUE(replace_file(target, ""));
  EXPECT_EQ(content_of(target), "");
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

TEST(ReplaceFile, FailsWithTheSystemsTextAndKeepsTheTarget) {
  test::TempDir dir;
  auto missing = replace_file(dir.path() / "absent" / "config.json", "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), system_error_text(ENOENT));

  // A folder in the target's place: the rename fails, the folder stays, the temporary goes.
  std::filesystem::create_directory(dir.path() / "config.json");
  auto over_folder = replace_file(dir.path() / "config.json", "x");
  ASSERT_FALSE(over_folder);
  EXPECT_EQ(over_folder.error(), system_error_text(EISDIR));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "config.json"));
  EXPECT_EQ(entries_in(dir.path()), 1u);
}

}  // namespace
}  // namespace zv::platform
