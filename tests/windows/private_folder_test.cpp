// The private folder on Windows: made with a DACL that grants the user alone (and passes it down),
// files inside created only when their name is free.
#include "platform/private_folder.hpp"

#include "platform/windows/user_only_security.hpp"
#include "platform/windows/windows_api.hpp"

#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

bool under_wine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

std::string sid_text(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string out = windows::to_utf8(text);
  LocalFree(text);
  return out;
}

// The SIDs that the DACL of `path` allows anything, as the system reports it.
std::vector<std::string> allowed_sids(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                            nullptr, &descriptor) != ERROR_SUCCESS) {
    return {"unreadable"};
  }
  std::vector<std::string> out;
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) continue;
    if (static_cast<ACE_HEADER*>(ace)->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    out.push_back(sid_text(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
  }
  LocalFree(descriptor);
  return out;
}

class WindowsPrivateFolder : public ::testing::Test {
 protected:
  fs::path parent_ = fs::temp_directory_path() / ("zv-private-" + std::to_string(GetCurrentProcessId()));
  void SetUp() override {
    fs::remove_all(parent_);
    fs::create_directories(parent_);
  }
  void TearDown() override { fs::remove_all(parent_); }
};

TEST_F(WindowsPrivateFolder, IsMadeForTheUserAloneAndFilesInsideAreCreatedOnce) {
  auto folder = PrivateFolder::create(parent_, "zirora-vavizez-update-");
  ASSERT_TRUE(folder.has_value()) << folder.error();
  EXPECT_TRUE(fs::is_directory(folder->path()));
  EXPECT_EQ(folder->path().parent_path(), parent_);
  EXPECT_TRUE(std::regex_match(folder->path().filename().string(), std::regex("zirora-vavizez-update-[0-9a-f]{16}")))
      << folder->path().filename().string();

  auto first = folder->create_file("setup.exe");
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_TRUE(first->write("MZ first"));
  ASSERT_TRUE(first->close());
  auto second = folder->create_file("setup.exe");
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), windows::os_error_message(ERROR_FILE_EXISTS));
  std::ifstream in(folder->path() / "setup.exe", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "MZ first");
  in.close();

  ASSERT_TRUE(folder->make_folders("sub/inner"));
  ASSERT_TRUE(folder->make_folders("sub"));
  ASSERT_TRUE(folder->create_file("sub/inner/notes.txt"));
  auto under_a_file = folder->make_folders("setup.exe/x");
  ASSERT_FALSE(under_a_file.has_value());
  EXPECT_EQ(under_a_file.error(), windows::os_error_message(ERROR_DIRECTORY));

  const fs::path remove_me = folder->path();
  std::move(*folder).remove();
  EXPECT_FALSE(fs::exists(remove_me));
}

TEST_F(WindowsPrivateFolder, TheFolderAndWhatIsInsideGrantTheUserAlone) {
  auto user = windows::current_user_sid();
  ASSERT_TRUE(user.has_value()) << user.error();
  const std::string sid = windows::to_utf8(*user);

  // The descriptor handed to the system, read back by the system.
  auto security = windows::UserOnlySecurity::make();
  ASSERT_TRUE(security.has_value()) << security.error();
  wchar_t* text = nullptr;
  ASSERT_TRUE(ConvertSecurityDescriptorToStringSecurityDescriptorW(
      security->descriptor(), SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
      nullptr));
  EXPECT_EQ(windows::to_utf8(text), "O:" + sid + "D:P(A;OICI;FA;;;" + sid + ")");
  LocalFree(text);

  // The folder as the system reports it. Wine keeps no DACL on files: it reports one made from the
  // Unix mode, which always names Local System too and names Everyone when others may read; and
  // it passes nothing down, so what is made inside is checked on Windows alone.
  auto folder = PrivateFolder::create(parent_, "zirora-vavizez-update-");
  ASSERT_TRUE(folder.has_value()) << folder.error();
  ASSERT_TRUE(folder->make_folders("sub"));
  ASSERT_TRUE(folder->create_file("sub/setup.exe"));
  if (under_wine()) {
    EXPECT_EQ(allowed_sids(folder->path()), (std::vector<std::string>{"S-1-5-18", sid}));
    return;
  }
  for (const fs::path& path : {folder->path(), folder->path() / "sub", folder->path() / "sub" / "setup.exe"}) {
    EXPECT_EQ(allowed_sids(path), std::vector<std::string>{sid}) << path.string();
  }
}

TEST_F(WindowsPrivateFolder, AFolderThatCannotBeMadeGivesTheSystemsMessage) {
  auto folder = PrivateFolder::create(parent_ / "missing", "zirora-vavizez-update-");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), windows::os_error_message(ERROR_PATH_NOT_FOUND));
}

}  // namespace
}  // namespace zv::platform
