// The opener's refusal carries the system's text, as the page shows it; a folder reaches the
// desktop's handler for folders and a link the handler of its scheme, through a desktop of the
// test's own (XDG folders set before GIO first reads them; each test runs in its own process).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/opener.hpp"
#include "support/session/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

void write_file(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// XDG folders of the test's own; with a handler type, a desktop entry for it whose program writes
// what it was given (`field`: %f a path, %u a URI) to `given`.
void make_desktop(const fs::path& root, const char* handler_type, const char* field = "%f") {
  for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS"}) setenv(name, (root / "data").c_str(), 1);
  for (const char* name : {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS"}) setenv(name, (root / "config").c_str(), 1);
  fs::create_directories(root / "data" / "applications");
  fs::create_directories(root / "config");
  if (!handler_type) return;
  const fs::path program = root / "record.sh";
  write_file(program, "#!/bin/sh\nprintf '%s' \"$1\" > '" + (root / "given.part").string() + "' && mv '" +
                          (root / "given.part").string() + "' '" + (root / "given").string() + "'\n");
  fs::permissions(program, fs::perms::owner_all);
  write_file(root / "data" / "applications" / "zv-test-files.desktop",
             "[Desktop Entry]\nType=Application\nName=Test files\nExec=" + program.string() +
                 " " + field + "\nMimeType=" + handler_type + ";\n");
  write_file(root / "config" / "mimeapps.list",
             std::string("[Default Applications]\n") + handler_type + "=zv-test-files.desktop\n");
}

TEST(Opener, MissingFolderGivesTheSystemsMessage) {
  const auto opened = zv::platform::open_with_default_handler("/nonexistent/zv-opener-test");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "No such file or directory (os error 2)");
}

TEST(Opener, AFolderGoesToTheDesktopsHandlerForFolders) {
  zv::test::TempDir dir;
  make_desktop(dir.path(), "inode/directory");
  fs::create_directories(dir.path() / "Sync é");
  const auto opened = zv::platform::open_with_default_handler((dir.path() / "Sync é").string());
  ASSERT_TRUE(opened) << opened.error();
  for (int i = 0; i < 1000 && !fs::exists(dir.path() / "given"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(dir.path() / "given"), (dir.path() / "Sync é").string());
}

TEST(Opener, ALinkGoesToTheHandlerOfItsScheme) {
  zv::test::TempDir dir;
  make_desktop(dir.path(), "x-scheme-handler/https", "%u");
  const std::string link = "https://voroz.zoderi.fr/aide?q=a%20b";
  const auto opened = zv::platform::open_link(link);
  ASSERT_TRUE(opened) << opened.error();
  for (int i = 0; i < 1000 && !fs::exists(dir.path() / "given"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_file(dir.path() / "given"), link);
}

TEST(Opener, WithoutAHandlerTheDesktopsMessageIsGiven) {
  zv::test::TempDir dir;
  make_desktop(dir.path(), nullptr);
  const auto opened = zv::platform::open_with_default_handler(dir.path().string());
  ASSERT_FALSE(opened);
  // GIO's own words, the same that the installer start gives for a package without a handler
  EXPECT_EQ(opened.error(), "No application is registered as handling this file");
}

}  // namespace
