/*
 * Checks how the updater recognises a downloaded package, writes it into a new folder under a
 * temporary folder, and builds the Windows installer command line. package_kind picks a kind from
 * the leading bytes for a target. write_package stores a bare executable, msi or deb as one file,
 * or unpacks a ZIP and returns its first top-level installer for the target. It refuses escaping
 * names, duplicate files and archives beyond max_zip_entries or max_unpacked_bytes, and leaves
 * nothing behind. Two tests run write_package in a forked child, one with a file-size cap and one
 * with a filter on wide creation modes.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/installer.hpp"
#include "updater/debian_package.hpp"
#include "updater/package.hpp"
#include "updater/restricted_child.hpp"
#include "updater/signing.hpp"
#include "updater/zip_archive.hpp"

namespace zv::updater {
namespace {
namespace fs = std::filesystem;

// One row of a kind table: `bytes` are of the `expected` kind for `target`, or refused.
void expect_kind(PackageTarget target, const std::string& label, const std::string& bytes,
                 std::optional<PackageKind> expected) {
  // Every refused row must give this same message, whatever made the bytes unacceptable.
  auto kind = package_kind(bytes, target);
  if (expected) {
    EXPECT_EQ(kind, *expected) << label;
    return;
  }
  ASSERT_FALSE(kind.has_value()) << label;
  EXPECT_EQ(kind.error(), "invalid updater binary format") << label;
}

TEST(PackageKind, WindowsKindsAreDecidedByTheFirstBytes) {
  struct Case {
    std::string bytes;
    std::optional<PackageKind> kind;
  };
  // Several refused rows are accepted prefixes cut short ("PK", "M", seven of the eight msi
  // bytes), so a kind needs its whole prefix; "PK" followed by other bytes is refused too.
  const Case cases[] = {
      {std::string("PK\x03\x04rest", 8), PackageKind::zip},
      {std::string("PK\x05\x06", 4), PackageKind::zip},
      {std::string("PK\x07\x08", 4), PackageKind::zip},
      {std::string("PK00PK\x03\x04", 8), PackageKind::zip},
      {"MZ\x90", PackageKind::executable},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), PackageKind::msi},
      {"PK", std::nullopt},
      {std::string("PK\x01\x02", 4), std::nullopt},
      {"M", std::nullopt},
      {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {"#!/bin/sh", std::nullopt},
      {"", std::nullopt},
  };
  // The bytes serve as their own label, so a failing row prints what was read.
  for (const auto& c : cases) expect_kind(PackageTarget::windows, c.bytes, c.bytes, c.kind);
}

TEST(PackageKind, DebianKindsOnLinux) {
  test::TempFolder folder;
  const std::string deb = test::debian_package(folder.path());
  // Overwrites 16 bytes at offset 8, just past the eight characters of "!<arch>\n", where the
  // first member's name field sits. Each replacement is 16 characters long, so the length is
  // unchanged.
  auto renamed = [&](std::string_view name_field) { return std::string(deb).replace(8, 16, name_field); };
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<PackageKind> kind;
  };
  // On the debian target a ZIP is still accepted, while Windows executables and msi packages are
  // refused. A name padded with spaces after the slash passes, but an extra character after
  // "debian-binary" does not.
  const Case cases[] = {
      {"a package built by dpkg-deb", deb, PackageKind::deb},
      {"its first member named the GNU way", renamed("debian-binary/  "), PackageKind::deb},
      {"a ZIP archive", std::string("PK\x03\x04rest", 8), PackageKind::zip},
      {"an ar archive that is not a Debian package", test::plain_ar_archive(folder.path()), std::nullopt},
      {"another first member", renamed("debian-binaryx  "), std::nullopt},
      {"only the ar magic", "!<arch>\n", std::nullopt},
      {"the first member header cut short", deb.substr(0, 60), std::nullopt},
      {"a Windows executable", "MZ\x90 setup", std::nullopt},
      {"a Windows Installer package", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) expect_kind(PackageTarget::debian, c.name, c.bytes, c.kind);
}

class WritePackage : public ::testing::Test {
 protected:
  // A ZIP archive with these entries in this order, names as given.
  std::string zip_of(const test::ZipEntries& files) {
    // The counter gives each archive its own file, so several archives built in one test do not
    // overwrite one another.
    return test::zip_of(folder_.path() / ("archive-" + std::to_string(++count_) + ".zip"), files);
  }
  std::vector<fs::path> entries(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
  }
  // Files and folders at any depth.
  std::size_t entries_in(const fs::path& dir) {
    return static_cast<std::size_t>(std::distance(fs::recursive_directory_iterator(dir), {}));
  }

  test::TempFolder folder_;
  // Declared after folder_, whose path it uses. SetUp creates it because the tests pass it to
  // write_package as an existing folder.
  fs::path temp_ = folder_.path() / "tmp";
  int count_ = 0;

  void SetUp() override { fs::create_directories(temp_); }
};

TEST_F(WritePackage, AnExecutableOrInstallerPackageBecomesOneFileInANewFolder) {
  for (auto [bytes, kind, ext] : {std::tuple{std::string("MZ exe"), InstallerFile::Kind::executable, ".exe"},
                                  std::tuple{std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 msi"),
                                             InstallerFile::Kind::msi, ".msi"}}) {
    auto written = write_package(bytes, temp_, PackageTarget::windows);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(written->kind, kind);
    EXPECT_EQ(written->path.extension(), ext);
    // The file sits in a new folder directly under temp_, never in temp_ itself, and only the
    // owner may read, write and search that folder.
    EXPECT_EQ(written->path.parent_path().parent_path(), temp_);
    EXPECT_EQ(test::read_file(written->path), bytes);
    EXPECT_EQ(fs::status(written->path.parent_path()).permissions(), fs::perms::owner_all);
  }
  EXPECT_EQ(entries(temp_).size(), 2u);  // one new folder each
}

TEST_F(WritePackage, AMissingTemporaryFolderGivesTheSystemsMessage) {
  auto written = write_package("MZ exe", temp_ / "missing", PackageTarget::windows);
  ASSERT_FALSE(written.has_value());
  // The system's message keeps the errno number in parentheses.
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
}

TEST_F(WritePackage, AZipGivesItsFirstInstallerAtTheTop) {
  std::string zip = zip_of({{"readme.txt", "lisez-moi"},
                            {"sub/inner.exe", "MZ inner"},
                            {"setup.msi", "msi"},
                            {"setup.exe", "MZ setup"}});
  // Entries are taken in archive order. readme.txt is not an installer and sub/inner.exe is not at
  // the top, so setup.msi wins over the later setup.exe.
  auto written = write_package(zip, temp_, PackageTarget::windows);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(written->path.filename(), "setup.msi");
  EXPECT_EQ(written->kind, InstallerFile::Kind::msi);
  // The whole archive is unpacked beside the chosen installer, nested folders included.
  EXPECT_EQ(test::read_file(written->path.parent_path() / "sub" / "inner.exe"), "MZ inner");
  EXPECT_EQ(test::read_file(written->path.parent_path() / "readme.txt"), "lisez-moi");
}

TEST_F(WritePackage, AZipWithoutInstallerOrUnreadableIsRefused) {
  // An installer that appears only inside a subfolder does not count.
  auto none = write_package(zip_of({{"readme.txt", "x"}, {"sub/setup.exe", "MZ"}}), temp_, PackageTarget::windows);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "binary for the current target not found in the archive");

  // With no target argument the default target is used; these bytes start like a ZIP but are not
  // one.
  auto broken = write_package(std::string("PK\x03\x04 not really an archive"), temp_);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "Not a zip archive");
}

TEST_F(WritePackage, AZipEntryThatWouldLandOutsideTheFolderIsRefusedBeforeAnythingIsWritten) {
  for (const char* evil : {"../evil.exe", "a/../../evil.exe", "/tmp/evil.exe", "..\\evil.exe", "C:evil.exe"}) {
    // first.exe is valid and comes before the bad name, so an empty temp_ afterwards shows that
    // all names are checked before the first entry is written.
    std::string zip = zip_of({{"first.exe", "MZ first"}, {evil, "MZ evil"}});
    auto written = write_package(zip, temp_, PackageTarget::windows);
    ASSERT_FALSE(written.has_value()) << evil;
    // The rows cover a parent step, a parent step after a subfolder, an absolute path, a parent
    // step with a backslash, and a drive-relative name.
    EXPECT_EQ(written.error(), std::string("the archive entry `") + evil + "` would land outside the update folder");
  }
  EXPECT_TRUE(fs::is_empty(temp_));
  EXPECT_FALSE(fs::exists(folder_.path() / "evil.exe"));
}

TEST_F(WritePackage, ADebianPackageBecomesOneDebFileInANewFolder) {
  const std::string deb = test::debian_package(folder_.path());
  auto written = write_package(deb, temp_, PackageTarget::debian);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(written->kind, InstallerFile::Kind::deb);
  // A bare Debian package is written under this fixed file name.
  EXPECT_EQ(written->path.filename(), "zirora-vavizez-setup.deb");
  EXPECT_EQ(written->path.parent_path().parent_path(), temp_);
  EXPECT_EQ(test::read_file(written->path), deb);
  EXPECT_EQ(fs::status(written->path.parent_path()).permissions(), fs::perms::owner_all);
}

TEST_F(WritePackage, AZipGivesItsFirstDebianPackageAtTheTop) {
  const std::string deb = test::debian_package(folder_.path());
  std::string zip = zip_of({{"readme.txt", "lisez-moi"},
                            {"sub/inner.deb", "inner"},
                            {"setup.exe", "MZ setup"},
                            {"zirora-vavizez_0.4.0_amd64.deb", deb},
                            {"other.deb", "other"}});
  // sub/inner.deb is nested and setup.exe is not for this target, so the first top-level .deb is
  // chosen ahead of the later other.deb, and it keeps its archive name.
  auto written = write_package(zip, temp_, PackageTarget::debian);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(written->kind, InstallerFile::Kind::deb);
  EXPECT_EQ(written->path.filename(), "zirora-vavizez_0.4.0_amd64.deb");
  EXPECT_EQ(test::read_file(written->path), deb);
}

TEST_F(WritePackage, AZipWithoutADebianPackageIsRefusedOnLinux) {
  auto written = write_package(
      zip_of({{"setup.exe", "MZ setup"}, {"setup.msi", "msi"}, {"sub/inner.deb", "inner"}}), temp_,
      PackageTarget::debian);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "binary for the current target not found in the archive");
  // The refusal leaves temp_ empty, so no new folder remains.
  EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(WritePackage, TwoEntriesForOneFileAreRefusedAndNothingStays) {
  // "\" is a separator too, so both name the same file; the second must not replace the first.
  std::string zip = zip_of({{"setup.exe", "MZ setup"}, {"sub/a.txt", "first"}, {"sub\\a.txt", "second"}});
  auto written = write_package(zip, temp_, PackageTarget::windows);
  ASSERT_FALSE(written.has_value());
  // The clash shows as the system's file-exists message, and temp_ is left empty, so nothing from
  // the partial unpack stays.
  EXPECT_EQ(written.error(), "File exists (os error 17)");
  EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(WritePackage, AZipBeyondTheBoundsIsRefusedBeforeAnythingIsWritten) {
  // `count` entries in all: notes (or folders), then the installer.
  auto entries = [&](std::size_t count, bool folders) {
    test::ZipEntries files;
    for (std::size_t i = 1; i < count; ++i) {
      files.push_back({folders ? "d" + std::to_string(i) + "/" : "n" + std::to_string(i) + ".txt", ""});
    }
    files.push_back({"setup.exe", "MZ setup"});
    return zip_of(files);
  };
  // For example, with a cap of 10 the two-entry row claims 6 + 5 = 11 bytes, one past the bound.
  const auto cap = static_cast<std::uint32_t>(max_unpacked_bytes);
  const std::string two = zip_of({{"a.exe", "MZ a"}, {"b.exe", "MZ b"}});
  const std::string beyond = "Operation not supported";
  struct Case {
    const char* name;
    std::string zip;
    std::optional<std::string> error;
  };
  // Exactly max_zip_entries entries unpack. One more, whether notes or folders, is refused with
  // the same message as a byte claim past the bound. An entry that is shorter than its claim is
  // reported as inconsistent.
  const Case cases[] = {
      {"as many entries as the bound", entries(max_zip_entries, false), std::nullopt},
      {"one entry more", entries(max_zip_entries + 1, false), beyond},
      {"one entry more, folders", entries(max_zip_entries + 1, true), beyond},
      {"an entry that claims one byte beyond the bound",
       test::claiming_size(zip_of({{"setup.exe", "MZ setup"}}), "setup.exe", cap + 1), beyond},
      {"two entries that claim more than the bound together",
       test::claiming_size(test::claiming_size(two, "a.exe", cap / 2 + 1), "b.exe", cap / 2), beyond},
      {"an entry that holds less than it claims",
       test::claiming_size(zip_of({{"setup.exe", "MZ setup"}}), "setup.exe", 1000), "Zip archive inconsistent"},
  };
  for (const auto& c : cases) {
    // Each row gets its own subfolder named after it, so the emptiness check sees only that row's
    // output.
    const fs::path temp = temp_ / c.name;
    fs::create_directories(temp);
    auto written = write_package(c.zip, temp, PackageTarget::windows);
    if (!c.error) {
      ASSERT_TRUE(written.has_value()) << c.name << ": " << written.error();
      EXPECT_EQ(written->path.filename(), "setup.exe") << c.name;
      // With the notes at the top level, the count of files and folders at any depth equals the
      // number of archive entries.
      EXPECT_EQ(entries_in(written->path.parent_path()), max_zip_entries) << c.name;
      continue;
    }
    ASSERT_FALSE(written.has_value()) << c.name;
    EXPECT_EQ(written.error(), *c.error) << c.name;
    EXPECT_TRUE(fs::is_empty(temp)) << c.name;
  }
}

TEST_F(WritePackage, AnEntryThatInflatesBeyondItsClaimIsStoppedWhileItStreams) {
  // 8 MiB of zeros that claim 1 KiB. The child may not grow a file past 1 MiB, so an unpacker that
  // let the entry run on would fail with "File too large" instead.
  const std::string zip = test::claiming_size(zip_of({{"setup.exe", "MZ" + std::string(8 << 20, '\0')}}),
                                              "setup.exe", 1024);
  // Confirms that the zeros compressed well, so the archive is small and its size lies only in
  // what it inflates to.
  ASSERT_LT(zip.size(), 64u * 1024);
  std::string said = test::in_restricted_child({.max_file_size = 1 << 20}, [&]() -> std::string {
    auto written = write_package(zip, temp_, PackageTarget::windows);
    // Only text crosses back from the child, so both success and failure become a string.
    return written ? "unpacked" : written.error();
  });
  EXPECT_EQ(said, "Zip archive inconsistent");
  EXPECT_TRUE(fs::is_empty(temp_));
}

TEST_F(WritePackage, NothingIsEverCreatedWiderThanItsOwnersUnderAPermissiveUmask) {
  // The filter needs a known processor; on any other processor the test fails with this message
  // instead of running unfiltered.
  ASSERT_TRUE(test::can_refuse_wide_creation()) << "no system-call filter for this processor";
  const std::string zip = zip_of({{"docs/", ""}, {"docs/notes/readme.txt", "lisez-moi"}, {"setup.exe", "MZ setup"}});
  for (const std::string& package : {zip, std::string("MZ exe")}) {
    // In the child the umask is zero, and any creation that asks for group or other bits fails.
    // write_package must therefore pass owner-only modes itself, for the ZIP's folders and files
    // as well as for the bare executable.
    std::string said = test::in_restricted_child({.refuse_wide_creation = true}, [&]() -> std::string {
      auto written = write_package(package, temp_, PackageTarget::windows);
      if (!written) return written.error();
      if (auto mode = fs::status(written->path.parent_path()).permissions(); mode != fs::perms::owner_all) {
        return "folder mode " + std::to_string(static_cast<int>(mode));
      }
      // The child's empty answer reaches the parent as an empty string, which is what success
      // looks like here.
      return "";
    });
    EXPECT_EQ(said, "") << package.substr(0, 2);
  }
}

TEST(InstallerLaunch, WindowsCommandLinesInPassiveMode) {
  using platform::InstallerKind;
  struct Case {
    const char* name;
    InstallerKind kind;
    std::vector<std::string> args;
    std::optional<std::string> system_root;
    const char* program;
    const char* parameters;
  };
  const std::string exe = R"(C:\Users\A B\AppData\Local\Temp\zirora-vavizez-update-1\setup.exe)";
  const std::string msi = R"(C:\Users\A B\AppData\Local\Temp\zirora-vavizez-update-1\setup.msi)";
  // Executables get "/P /R /UPDATE /ARGS", then each argument in double quotes, with inner quotes
  // escaped by a backslash and a trailing backslash doubled. For msi packages the program is
  // msiexec, taken from System32 under the system root or by bare name when there is no root. The
  // quoted package path follows, and inside LAUNCHAPPARGS each argument is wrapped in doubled
  // quotes.
  const Case cases[] = {
      {"exe, no arguments", InstallerKind::executable, {}, "C:\\Windows", exe.c_str(), "/P /R /UPDATE /ARGS"},
      {"exe, arguments quoted", InstallerKind::executable, {"--flag", "a b", R"(say "hi")", R"(dir\)"}, std::nullopt,
       exe.c_str(), R"(/P /R /UPDATE /ARGS "--flag" "a b" "say \"hi\"" "dir\\")"},
      {"msi under the system root", InstallerKind::msi, {}, "C:\\Windows", R"(C:\Windows\System32\msiexec.exe)",
       R"(/i "C:\Users\A B\AppData\Local\Temp\zirora-vavizez-update-1\setup.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {"msi from the search path", InstallerKind::msi, {"a b", "c"}, std::nullopt, "msiexec.exe",
       R"(/i "C:\Users\A B\AppData\Local\Temp\zirora-vavizez-update-1\setup.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="""a b"" ""c""")"},
  };
  for (const auto& c : cases) {
    auto launch = platform::windows_installer_launch(c.kind == InstallerKind::msi ? msi : exe, c.kind, c.args,
                                                     c.system_root);
    EXPECT_EQ(launch.program, c.program) << c.name;
    EXPECT_EQ(launch.parameters, c.parameters) << c.name;
  }
}

}  // namespace
}  // namespace zv::updater
