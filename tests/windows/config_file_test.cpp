// The configuration file's errors on real Windows paths: the standard library's filesystem calls
// report errno values there, which must not be read as Windows error codes.
#include "creds/config_file.hpp"

#include "platform/windows/windows_api.hpp"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/fake/credential_store.hpp"
#include "platform/fake/known_folders.hpp"
#include "platform/system_error.hpp"

namespace zv {
namespace {

namespace fs = std::filesystem;

// A scratch folder named after the process id.
class Folder {
 public:
  Folder() : path_(fs::temp_directory_path() / ("zv-config-" + std::to_string(GetCurrentProcessId()))) {
    // Clears anything left from an earlier run that had the same process id.
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Folder() {
    std::error_code ignored;
    // Uses the error_code overload so the destructor never throws.
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(WindowsSystemError, EachCategoryGivesItsOwnMessage) {
  struct Case {
    const char* name;
    std::error_code error;
    std::string expected;
  };
  // The system category goes through the Windows message table; the generic category gives the
  // errno text with the number appended.
  const Case cases[] = {
      {"system category: the system's message", std::error_code(ERROR_PATH_NOT_FOUND, std::system_category()),
       platform::windows::os_error_message(ERROR_PATH_NOT_FOUND)},
      {"generic category: the errno message", std::make_error_code(std::errc::not_a_directory),
       std::generic_category().message(ENOTDIR) + " (os error " + std::to_string(ENOTDIR) + ")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::system_error_text(c.error), c.expected) << c.name;
  }
  // ENOTDIR's number, read as a Windows code, would give an unrelated message.
  EXPECT_NE(platform::system_error_text(std::make_error_code(std::errc::not_a_directory)),
            platform::windows::os_error_message(ENOTDIR))
      << "an errno value is not a Windows code";
}

TEST(WindowsConfigFile, AFileInTheFoldersPlaceGivesItsRealError) {
  Folder root;
  platform::FakeKnownFolders folders(root.path());
  platform::FakeCredentialStore store;
  creds::Storage storage(store, folders);
  // A plain file sits where the config folder belongs, so saving must fail with ENOTDIR from the
  // generic category.
  const fs::path blocker = root.path() / "roaming" / "zoderi" / "zirora-vavizez" / "config";
  fs::create_directories(blocker.parent_path());
  // The temporary stream writes and closes at the end of the statement, before the save.
  std::ofstream(blocker) << "not a folder";

  auto saved = creds::save_config(storage, creds::LocalConfig{});
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), std::generic_category().message(ENOTDIR) + " (os error " + std::to_string(ENOTDIR) + ")");
  EXPECT_TRUE(fs::is_regular_file(blocker)) << "the file in the way is left alone";
}

}  // namespace
}  // namespace zv
