// The folder rule and the picker's file URLs on real Windows paths and folders.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "commands/file_url.hpp"
#include "commands/folder_rule.hpp"
#include "platform/child_process.hpp"
#include "platform/known_folders.hpp"
#include "syncthing/sidecar_path.hpp"

namespace zv::commands {
namespace {

namespace fs = std::filesystem;

// Each test gets a scratch folder under the user's profile, named after the process id so parallel
// runs do not collide, holding a .git folder, a nested inside/.git/objects and a plain file;
// TearDown removes it all.
class WindowsFolderRule : public testing::Test {
 protected:
  void SetUp() override {
    home_ = folders_->resolve(platform::KnownFolder::home)->string();
    scratch_ = fs::path(home_) / ("zv-rule-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(scratch_ / ".git");
    fs::create_directories(scratch_ / "inside" / ".git" / "objects");
    std::ofstream(scratch_ / "file.txt") << "x";
  }
  void TearDown() override { fs::remove_all(scratch_); }

  // The tests treat nullopt as an accepted folder and any string as the reason it is refused.
  std::optional<std::string> rule(const std::string& path) { return reject_reason(path, *folders_); }

  std::unique_ptr<platform::KnownFolders> folders_ = platform::system_known_folders();
  std::string home_;
  fs::path scratch_;
};

// Five spellings of the profile folder must all give the same refusal: as resolved, with a
// lowercase drive letter, with forward slashes and a trailing slash, with a trailing "\." and with
// a doubled trailing backslash.
TEST_F(WindowsFolderRule, TheHomeFolderIsRefusedHoweverItIsWritten) {
  // The drive-letter spelling rewrites index 0, so the path must start like "C:" with the colon at
  // index 1.
  ASSERT_GE(home_.size(), 3u);
  ASSERT_EQ(home_[1], ':') << home_;
  std::string lower_drive = home_;
  lower_drive[0] = static_cast<char>(std::tolower(lower_drive[0]));
  std::string forward = home_;
  for (char& c : forward) c = c == '\\' ? '/' : c;
  for (const std::string& path : {home_, lower_drive, forward + "/", home_ + "\\.", home_ + "\\\\"}) {
    EXPECT_EQ(rule(path), std::optional<std::string>(home_root_not_allowed)) << path;
  }
}

TEST_F(WindowsFolderRule, FoldersAroundTheHomeFolderPass) {
  std::string own_name = fs::path(home_).filename().string();
  std::string parent = fs::path(home_).parent_path().string();
  // Besides the scratch folder and the profile's parent, a spelling that climbs out and back in
  // through ".." and one with the "\\?\" prefix are both expected to pass.
  for (const std::string& path : {scratch_.string(), parent, home_ + "\\..\\" + own_name,
                                  "\\\\?\\" + home_}) {
    EXPECT_EQ(rule(path), std::nullopt) << path;
  }
}

// A missing path ending in .git and a plain file both report not_a_directory, so existence is
// checked before the name. Only a last component named .git is refused: a folder deeper inside one
// passes.
TEST_F(WindowsFolderRule, ExistenceComesFirstThenTheGitName) {
  std::string git = (scratch_ / ".git").string();
  EXPECT_EQ(rule(git), std::optional<std::string>(git_folder_not_allowed));
  EXPECT_EQ(rule(git + "\\"), std::optional<std::string>(git_folder_not_allowed));
  EXPECT_EQ(rule((scratch_ / "inside" / ".git" / "objects").string()), std::nullopt);
  EXPECT_EQ(rule((scratch_ / "absent" / ".git").string()), std::optional<std::string>(not_a_directory));
  EXPECT_EQ(rule((scratch_ / "file.txt").string()), std::optional<std::string>(not_a_directory));
}

TEST(WindowsFileUrl, PickerUrlsBecomeDrivePathsAndUncPaths) {
  EXPECT_EQ(path_from_file_url("file:///C:/Users/Public", PathStyle::windows),
            std::optional<std::string>("C:\\Users\\Public"));
  // The host becomes a UNC prefix, and percent escapes decode as UTF-8: %20 becomes a space and
  // %C3%A9 the single character é.
  EXPECT_EQ(path_from_file_url("file://server/share/dossier%20partag%C3%A9", PathStyle::windows),
            std::optional<std::string>("\\\\server\\share\\dossier partag\u00e9"));
  // Without a drive letter after the slashes there is no Windows path, so the result is nullopt.
  EXPECT_EQ(path_from_file_url("file:///no-drive", PathStyle::windows), std::nullopt);
  // The lowercase "windows" must still name an existing directory, which shows the converted path
  // works on the real file system.
  auto windows_folder = path_from_file_url("file:///C:/windows", PathStyle::windows);
  ASSERT_TRUE(windows_folder);
  EXPECT_TRUE(fs::is_directory(*windows_folder));
}

TEST(WindowsSidecarPath, SyncthingExeLiesBesideTheAgentOrAboveADepsFolder) {
  std::string self = platform::current_executable()->string();
  auto beside = syncthing::sidecar_path(self, "syncthing", PathStyle::windows);
  ASSERT_TRUE(beside) << beside.error();
  EXPECT_EQ(*beside, (fs::path(self).parent_path() / "syncthing.exe").string());
  EXPECT_EQ(syncthing::native_path_style(), PathStyle::windows);
  // When the agent sits in a folder named deps, syncthing.exe is looked for one level up, beside
  // that folder.
  EXPECT_EQ(syncthing::sidecar_path("C:\\Program Files\\Zirora\\deps\\agent.exe", "syncthing", PathStyle::windows),
            zv::Result<std::string>("C:\\Program Files\\Zirora\\syncthing.exe"));
}

}  // namespace
}  // namespace zv::commands
