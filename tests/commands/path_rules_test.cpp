// The folder rule's text rules: path equality by components for both rule sets, the own name, and
// file URLs; then the rule itself on real folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <stdlib.h>

#include "commands/file_url.hpp"
#include "commands/folder_rule.hpp"
#include "commands/path_components.hpp"
#include "platform/fake/known_folders.hpp"

namespace zv::commands {
namespace {

// One table row: a name shown on failure, two paths, and whether same_path must find them equal.
struct SameCase {
  const char* name;
  const char* a;
  const char* b;
  bool same;
};

TEST(SamePath, WindowsRules) {
  const char* home = "C:\\Users\\Ana";
  const SameCase cases[] = {
      {"itself", home, home, true},
      {"lower-case drive letter", home, "c:\\Users\\Ana", true},
      {"forward slashes and trailing slash", home, "C:/Users/Ana/", true},
      {"followed by a single dot", home, "C:\\Users\\Ana\\.", true},
      {"repeated separators", home, "C:\\\\Users\\\\\\Ana", true},
      {"mixed separators", home, "C:\\Users/Ana", true},
      {"folder name in other case", home, "C:\\Users\\ana", false},
      {"folder inside", home, "C:\\Users\\Ana\\Documents", false},
      {"parent folder", home, "C:\\Users", false},
      {"drive root", home, "C:\\", false},
      {"dot-dot and own name again", home, "C:\\Users\\Ana\\..\\Ana", false},
      {"verbatim prefix", home, "\\\\?\\C:\\Users\\Ana", false},
      {"drive without root", home, "C:Users\\Ana", false},
      {"other drive", home, "D:\\Users\\Ana", false},
      {"UNC share is no drive", "\\\\srv\\share\\Ana", "C:\\share\\Ana", false},
      {"UNC with either separator", "\\\\srv\\share\\Ana", "//srv/share/Ana/", true},
      {"UNC server keeps its case", "\\\\srv\\share", "\\\\SRV\\share", false},
      {"UNC share root with and without slash", "\\\\srv\\share", "\\\\srv\\share\\", true},
      {"verbatim drive letter without case", "\\\\?\\C:\\x", "\\\\?\\c:\\x", true},
      {"verbatim keeps forward slash in a name", "\\\\?\\C:\\a/b", "\\\\?\\C:\\a\\b", false},
      {"verbatim UNC against UNC", "\\\\?\\UNC\\srv\\share\\x", "\\\\srv\\share\\x", false},
      {"verbatim UNC itself", "\\\\?\\UNC\\srv\\share\\x", "\\\\?\\UNC\\srv\\share\\x\\", true},
      {"relative dot at the start stays", ".\\Ana", "Ana", false},
      {"relative paths", "a\\b", "a/b/", true},
  };
  // Each row is checked both ways round, so same_path must give the same answer whatever the order
  // of its arguments.
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b, PathStyle::windows), c.same) << c.name;
    EXPECT_EQ(same_path(c.b, c.a, PathStyle::windows), c.same) << c.name << " (swapped)";
  }
}

// Under posix rules only / separates, case always counts and nothing is read as a drive. Unlike
// the Windows table, each row is checked in one order only.
TEST(SamePath, PosixRules) {
  const char* home = "/home/ana";
  const SameCase cases[] = {
      {"itself", home, home, true},
      {"trailing separator", home, "/home/ana/", true},
      {"repeated separators", home, "//home///ana", true},
      {"dot components", home, "/home/./ana/.", true},
      {"dot-dot is literal", home, "/home/ana/../ana", false},
      {"other case", home, "/home/Ana", false},
      {"inside", home, "/home/ana/x", false},
      {"parent", home, "/home", false},
      {"root", home, "/", false},
      {"backslash is no separator", "/home\\ana", "/home/ana", false},
      {"relative against absolute", "home/ana", home, false},
      {"relative dot at the start stays", "./ana", "ana", false},
      {"drive letters mean nothing", "c:/x", "C:/x", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(same_path(c.a, c.b, PathStyle::posix), c.same) << c.name;
  }
}

TEST(OwnName, BothRuleSets) {
  struct Case {
    const char* path;
    PathStyle style;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {"C:\\src\\.git", PathStyle::windows, ".git"},
      {"C:\\src\\.git\\", PathStyle::windows, ".git"},
      {"C:/src/.git/.", PathStyle::windows, ".git"},
      {"C:\\src\\.git\\objects", PathStyle::windows, "objects"},
      {"C:\\src\\..", PathStyle::windows, std::nullopt},
      {"C:\\", PathStyle::windows, std::nullopt},
      {"C:", PathStyle::windows, std::nullopt},
      {"\\\\srv\\share", PathStyle::windows, std::nullopt},
      {"C:agent.exe", PathStyle::windows, "agent.exe"},
      {"\\\\?\\C:\\agent.exe", PathStyle::windows, "agent.exe"},
      {"\\\\?\\C:agent.exe", PathStyle::windows, std::nullopt},
      {"\\\\?\\C:", PathStyle::windows, std::nullopt},
      {"/src/.git", PathStyle::posix, ".git"},
      {"/src/.git/", PathStyle::posix, ".git"},
      {"/src/.GIT", PathStyle::posix, ".GIT"},
      {"/", PathStyle::posix, std::nullopt},
      {"/src/..", PathStyle::posix, std::nullopt},
      {"src\\.git", PathStyle::posix, "src\\.git"},
  };
  for (const auto& c : cases) EXPECT_EQ(own_name(c.path, c.style), c.name) << c.path;
}

// A URL and the path expected from it, or nullopt when the URL must be refused.
struct UrlCase {
  const char* url;
  std::optional<std::string> path;
};

// For Windows, the scheme and a %3A drive colon ignore case, and percent escapes decode to bytes
// that must form valid UTF-8; bad%FF is refused. A host other than localhost becomes a UNC share
// with its server name lowered. The . and .. segments are resolved, a trailing slash is kept, and
// a path without a drive letter is refused.
TEST(FileUrl, WindowsConversion) {
  const UrlCase cases[] = {
      {"file:///C:/Users/Ana/Sync", "C:\\Users\\Ana\\Sync"},
      {"file:///c:/x", "c:\\x"},
      {"file:///C%3A/x", "C:\\x"},
      {"file:///C%3a/x", "C:\\x"},
      {"file://localhost/C:/x", "C:\\x"},
      {"FILE:///C:/x", "C:\\x"},
      {"file:///C:/Mes%20Documents/%C3%A9t%C3%A9", "C:\\Mes Documents\\\xC3\xA9t\xC3\xA9"},
      {"file://server/share/dir", "\\\\server\\share\\dir"},
      {"file://Server/share", "\\\\server\\share"},
      {"file:///C:/a/./b/../c", "C:\\a\\c"},
      {"file:///C:/a/b/", "C:\\a\\b\\"},
      {"file:///x/y", std::nullopt},
      {"file:///", std::nullopt},
      {"file:///C:/bad%FF", std::nullopt},
      {"http://example.org/C:/x", std::nullopt},
      {"files:///C:/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_from_file_url(c.url, PathStyle::windows), c.path) << c.url;
}

// Under posix rules decoded bytes are kept as they are, so %FF stays the byte 0xFF, and a host
// other than localhost is refused.
TEST(FileUrl, PosixConversion) {
  const UrlCase cases[] = {
      {"file:///home/ana/Sync", "/home/ana/Sync"},
      {"file://localhost/home/ana", "/home/ana"},
      {"file:///home/ana/Mes%20Documents", "/home/ana/Mes Documents"},
      {"file:///tmp/bad%FF", "/tmp/bad\xFF"},
      {"file:///a/b/../c", "/a/c"},
      {"file:///", "/"},
      {"file://server/share", std::nullopt},
      {"sftp:///home/ana", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_from_file_url(c.url, PathStyle::posix), c.path) << c.url;
}

// A scheme such as x-y+z.w counts as a URL. A drive letter such as C:, a colon after a slash and
// text without a colon do not.
TEST(FileUrl, UrlOrPath) {
  EXPECT_TRUE(is_url("file:///x"));
  EXPECT_TRUE(is_url("x-y+z.w:abc"));
  EXPECT_FALSE(is_url("C:\\x"));
  EXPECT_FALSE(is_url("/home/ana/file:x"));
  EXPECT_FALSE(is_url("relative"));
}

// The rule itself, on real folders of the test's own temporary folder.
class RejectReason : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX in place and creates the folder. Home gets Documents/.git/objects,
  // .GIT and file.txt, and base_ gets links to Documents, to home and to file.txt.
  void SetUp() override {
    char pattern[] = "/tmp/zv-rule-XXXXXX";
    base_ = ::mkdtemp(pattern);
    home_ = base_ / "home";
    std::filesystem::create_directories(home_ / "Documents" / ".git" / "objects");
    std::filesystem::create_directories(home_ / ".GIT");
    std::ofstream(home_ / "file.txt") << "x";
    std::filesystem::create_directory_symlink(home_ / "Documents", base_ / "link");
    std::filesystem::create_directory_symlink(home_, base_ / "home-link");
    std::filesystem::create_symlink(home_ / "file.txt", base_ / "file-link");
    folders_.set(platform::KnownFolder::home, home_);
  }
  void TearDown() override { std::filesystem::remove_all(base_); }

  std::filesystem::path base_;
  std::filesystem::path home_;
  // Only home is pointed at the test's folder, in SetUp.
  platform::FakeKnownFolders folders_{"/nonexistent"};
};

// The table fixes the order of the checks. A path that is not an existing directory is refused
// first, then the home root by text comparison, then a folder whose own name is exactly .git.
// Links are followed for the directory check but not for the home comparison, and .. is not
// resolved.
TEST_F(RejectReason, Table) {
  const std::string h = home_.string();
  struct Case {
    std::string name;
    std::string path;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {"home itself", h, home_root_not_allowed},
      {"home with trailing separator", h + "/", home_root_not_allowed},
      {"home with a dot", h + "/.", home_root_not_allowed},
      {"home through repeated separators", "/" + h, home_root_not_allowed},
      {"home back through ..", h + "/Documents/..", std::nullopt},
      {"home through a link is not looked at", (base_ / "home-link").string(), std::nullopt},
      {"folder inside home", h + "/Documents", std::nullopt},
      {"parent of home", base_.string(), std::nullopt},
      {"link to a folder", (base_ / "link").string(), std::nullopt},
      {".git folder", h + "/Documents/.git", git_folder_not_allowed},
      {".git folder with trailing separator", h + "/Documents/.git/", git_folder_not_allowed},
      {"inside a .git folder", h + "/Documents/.git/objects", std::nullopt},
      {".GIT in capitals", h + "/.GIT", std::nullopt},
      {"missing .git is no directory first", h + "/missing/.git", not_a_directory},
      {"missing folder", h + "/missing", not_a_directory},
      {"a file", h + "/file.txt", not_a_directory},
      {"a link to a file", (base_ / "file-link").string(), not_a_directory},
      {"empty text", "", not_a_directory},
  };
  for (const auto& c : cases) EXPECT_EQ(reject_reason(c.path, folders_), c.reason) << c.name;
}

// With home unresolvable, home itself is accepted, while the .git and directory checks still
// apply.
TEST_F(RejectReason, NoHomeFolderSkipsOnlyThatTest) {
  folders_.make_unresolvable(platform::KnownFolder::home);
  EXPECT_EQ(reject_reason(home_.string(), folders_), std::nullopt);
  EXPECT_EQ(reject_reason((home_ / "Documents" / ".git").string(), folders_),
            std::optional<std::string>(git_folder_not_allowed));
  EXPECT_EQ(reject_reason((home_ / "missing").string(), folders_), std::optional<std::string>(not_a_directory));
}

}  // namespace
}  // namespace zv::commands
