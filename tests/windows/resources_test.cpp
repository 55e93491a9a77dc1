// The executable's resources as the system reads them.
#include "platform/windows/windows_api.hpp"

#include <winver.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Resources are looked up under US English only, so one stored under another language id is not
// found and reads as empty.
const WORD english_us = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// Returns a view straight into this executable's loaded resource data, with no copy; it is empty
// when the resource is missing.
std::string_view resource_bytes(LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceExW(nullptr, type, name, english_us);
  if (!found) return {};
  HGLOBAL loaded = LoadResource(nullptr, found);
  return {static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found)};
}

#pragma pack(push, 2)
// Packing to 2 gives the 14-byte layout used inside an icon group (4 bytes, two WORDs, a DWORD, a
// WORD); natural alignment would make it 16 and shift every entry after the first.
struct GroupEntry {
  BYTE width, height, colors, reserved;
  WORD planes, bit_count;
  DWORD bytes;
  WORD id;
};
#pragma pack(pop)

TEST(WindowsResources, IconGroup32512HoldsSixPngImagesInOrder) {
  std::string_view group = resource_bytes(MAKEINTRESOURCEW(32512), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */);
  ASSERT_GE(group.size(), 6u);
  WORD count = 0;
  // The group starts with a 6-byte header whose image count is the WORD at offset 4; six entries
  // give 6 + 6 × 14 = 90 bytes in all.
  std::memcpy(&count, group.data() + 4, 2);
  ASSERT_EQ(count, 6);
  ASSERT_EQ(group.size(), 6 + 6 * sizeof(GroupEntry));
  const int expected[] = {32, 16, 24, 48, 64, 256};
  for (int i = 0; i < 6; ++i) {
    GroupEntry entry;
    std::memcpy(&entry, group.data() + 6 + i * sizeof(GroupEntry), sizeof entry);
    // A width byte cannot hold 256, so 0 stands for it; the sizes must also appear in exactly the
    // order listed.
    EXPECT_EQ(entry.width == 0 ? 256 : entry.width, expected[i]) << "image " << i;
    EXPECT_EQ(entry.bit_count, 32);
    std::string_view image = resource_bytes(MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3) /* RT_ICON */);
    // Each image's size must match the byte count its group entry declares, and its first 8 bytes
    // must be the PNG signature.
    ASSERT_EQ(image.size(), entry.bytes);
    EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8)) << "image " << i;
  }
}

std::wstring version_string(const std::vector<char>& block, const wchar_t* name) {
  std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) return L"<none>";
  return std::wstring(value, length ? length - 1 : 0);
}

TEST(WindowsResources, VersionBlockSays030) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  DWORD size = GetFileVersionInfoSizeW(self, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(self, 0, size, block.data()));
  EXPECT_EQ(version_string(block, L"CompanyName"), L"zoderi");
  EXPECT_EQ(version_string(block, L"FileDescription"), L"Zirora Vavizez");
  EXPECT_EQ(version_string(block, L"FileVersion"), L"0.3.0");
  EXPECT_EQ(version_string(block, L"ProductName"), L"Zirora Vavizez");
  EXPECT_EQ(version_string(block, L"ProductVersion"), L"0.3.0");

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG(3, 0) puts 3 in the low word and 0 in the high word, so version 0.3; the low DWORD of
  // 0 means the last two parts are 0.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(3, 0));
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(3, 0));
  EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

  struct Translation {
    WORD language, code_page;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // The translation entry must name the same language 0000 and code page 04b0 that version_string
  // uses in its lookup path.
  EXPECT_EQ(translation->language, 0x0000);
  EXPECT_EQ(translation->code_page, 0x04b0);
}

TEST(WindowsResources, ManifestDependsOnCommonControls6) {
  // Resource 1 of type 24 is the executable's manifest; its text must declare a dependency on
  // Common Controls version 6.0.0.0.
  std::string_view manifest = resource_bytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */);
  EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string_view::npos);
  EXPECT_NE(manifest.find("version=\"6.0.0.0\""), std::string_view::npos);
}

}  // namespace
