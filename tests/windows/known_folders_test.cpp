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
  EXPECT_NE(*folders->resolve(KnownFolder::roaming_data), *folders->resolve(KnownFolder::local_data));
}

TEST(WindowsSystemError, MissingFileTextEndsWithItsCode) {
  std::string text = system_error_text(2);
  EXPECT_TRUE(text.ends_with(" (os error 2)")) << text;
  EXPECT_GT(text.size(), std::string(" (os error 2)").size()) << "the system's message comes first";
  EXPECT_EQ(text.find('\n'), std::string::npos);
}

}  // namespace
}  // namespace zv::platform
