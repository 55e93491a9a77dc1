// The one reader of Windows path prefixes that the folder rule and the executable's folder share.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/path_prefix.hpp"

namespace zv::platform {
namespace {

using Kind = PathPrefix::Kind;

TEST(WindowsPathPrefix, KindPartsAndLength) {
  struct Case {
    const char* path;
    // When no prefix is expected, the fields below are not checked.
    std::optional<Kind> kind;  // none: no prefix
    const char* first = "";
    const char* second = "";
    // The number of leading characters the prefix covers, without any separator after it; for
    // "\\srv\share\x" that is 11.
    std::size_t length = 0;
  };
  // "\\?\C:\x" is verbatim_disk covering 6 characters. Without a separator after the colon,
  // "\\?\C:agent.exe" is plain verbatim with the rest as its first part. With forward slashes,
  // "//?/C:/x" is read as UNC with server "?" and share "C:". A UNC path needs both server and
  // share, but verbatim UNC accepts a server alone.
  const Case cases[] = {
      {R"(C:\x)", Kind::disk, "C", "", 2},
      {"c:x", Kind::disk, "c", "", 2},
      {"C:", Kind::disk, "C", "", 2},
      {R"(\\srv\share\x)", Kind::unc, "srv", "share", 11},
      {"//srv/share", Kind::unc, "srv", "share", 11},
      {R"(\\srv)", std::nullopt},
      {R"(\\srv\)", std::nullopt},
      {R"(\\\x)", std::nullopt},
      {R"(\\.\pipe\x)", Kind::device, "pipe", "", 8},
      {"//./pipe", Kind::device, "pipe", "", 8},
      {R"(\\?\C:\x)", Kind::verbatim_disk, "C", "", 6},
      {R"(\\?\c:)", Kind::verbatim_disk, "c", "", 6},
      {R"(\\?\C:agent.exe)", Kind::verbatim, "C:agent.exe", "", 15},
      {R"(\\?\C:/x)", Kind::verbatim, "C:/x", "", 8},
      {R"(\\?\UNC\srv\share\x)", Kind::verbatim_unc, "srv", "share", 17},
      {R"(\\?\UNC\srv)", Kind::verbatim_unc, "srv", "", 11},
      {R"(\\?\Volume{1}\x)", Kind::verbatim, "Volume{1}", "", 13},
      {"//?/C:/x", Kind::unc, "?", "C:", 6},
      {R"(\x)", std::nullopt},
      {"x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto prefix = windows_path_prefix(c.path);
    ASSERT_EQ(prefix.has_value(), c.kind.has_value()) << c.path;
    // With no prefix there are no parts to compare.
    if (!prefix) continue;
    EXPECT_EQ(prefix->kind, *c.kind) << c.path;
    EXPECT_EQ(prefix->first, c.first) << c.path;
    EXPECT_EQ(prefix->second, c.second) << c.path;
    EXPECT_EQ(prefix->length, c.length) << c.path;
  }
}

// Under posix only '/' separates; under windows both do, except after a verbatim prefix (third
// argument true), where '/' is an ordinary character.
TEST(PathSeparators, BySetAndAfterTheVerbatimPrefix) {
  EXPECT_TRUE(is_path_separator('/', PathStyle::posix, false));
  EXPECT_FALSE(is_path_separator('\\', PathStyle::posix, false));
  EXPECT_TRUE(is_path_separator('/', PathStyle::windows, false));
  EXPECT_TRUE(is_path_separator('\\', PathStyle::windows, true));
  EXPECT_FALSE(is_path_separator('/', PathStyle::windows, true));
}

}  // namespace
}  // namespace zv::platform
