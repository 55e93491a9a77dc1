// The private folder on Windows: CreateDirectoryW with a security descriptor whose protected DACL
// grants this user alone, which everything made inside inherits; held open without delete sharing,
// so it cannot be moved away while it is filled. Files inside are created with CREATE_NEW, which
// refuses any name that exists, a link included.
#include "platform/private_folder.hpp"

#include "platform/windows/windows_api.hpp"

#include <ntsecapi.h>

#include <string>

#include "platform/relative_steps.hpp"
#include "platform/windows/new_file_os.hpp"
#include "platform/windows/user_only_security.hpp"

namespace zv::platform {

struct PrivateFolder::Os {
  windows::ScopedHandle folder;
};

namespace {

namespace fs = std::filesystem;

std::string last_error() { return windows::os_error_message(GetLastError()); }

Result<std::wstring> random_hex() {
  unsigned char random[8];
  if (!RtlGenRandom(random, sizeof random)) return fail(last_error());
  static constexpr wchar_t digits[] = L"0123456789abcdef";
  std::wstring hex;
  for (unsigned char byte : random) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 15]);
  }
  return hex;
}

// A folder step that exists must be a real folder: a link or junction stands for somewhere else.
Result<void> check_folder(const fs::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_error());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return fail(windows::os_error_message(ERROR_DIRECTORY));
  }
  return {};
}

}  // namespace

void PrivateFolder::OsDelete::operator()(Os* os) const noexcept { delete os; }

Result<PrivateFolder> PrivateFolder::create(const fs::path& parent, std::string_view prefix) {
  auto security = windows::UserOnlySecurity::make();
  if (!security) return fail(security.error());
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto suffix = random_hex();
    if (!suffix) return fail(suffix.error());
    fs::path path = parent / (windows::to_wide(prefix) + *suffix);
    if (!CreateDirectoryW(path.c_str(), security->attributes())) {
      if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
      return fail(last_error());
    }
    // Without delete sharing nobody can rename or remove the folder while it is held.
    windows::ScopedHandle folder(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!folder) {
      auto error = last_error();
      RemoveDirectoryW(path.c_str());
      return fail(error);
    }
    return PrivateFolder(std::move(path), OsPtr(new Os{std::move(folder)}));
  }
  return fail(windows::os_error_message(ERROR_ALREADY_EXISTS));
}

Result<void> PrivateFolder::make_folders(const fs::path& relative) const {
  auto steps = relative_steps(relative);
  if (!steps) return fail(steps.error());
  fs::path current = path_;
  for (const auto& step : *steps) {
    current /= step;
    if (CreateDirectoryW(current.c_str(), nullptr)) continue;  // inherits the folder's DACL
    if (GetLastError() != ERROR_ALREADY_EXISTS) return fail(last_error());
    if (auto checked = check_folder(current); !checked) return fail(checked.error());
  }
  return {};
}

Result<NewFile> PrivateFolder::create_file(const fs::path& relative) const {
  auto steps = relative_steps(relative);
  if (!steps) return fail(steps.error());
  fs::path current = path_;
  for (std::size_t i = 0; i + 1 < steps->size(); ++i) {
    current /= (*steps)[i];
    if (auto checked = check_folder(current); !checked) return fail(checked.error());
  }
  current /= steps->back();
  HANDLE file = CreateFileW(current.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(last_error());
  return NewFile(NewFile::OsPtr(new NewFile::Os(file)));
}

void PrivateFolder::remove() && {
  os_.reset();
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace zv::platform
