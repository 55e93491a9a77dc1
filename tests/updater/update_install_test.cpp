/*
 * Tests download_and_verify against the local server. The downloaded file must match its minisign
 * signature under the settings' public key. It must also be an installer this platform takes,
 * either a Debian package or a zip holding one. Only then is it written into a folder under the
 * test's temporary folder. Each failure case checks the exact error and that the temporary folder
 * stays empty.
 */
#include <gtest/gtest.h>

#include "updater/debian_package.hpp"
#include "updater/update_fixture.hpp"
#include "updater/updater.hpp"
#include "updater/zip_archive.hpp"

namespace zv::updater {
namespace {
namespace fs = std::filesystem;

class UpdateDownload : public test::UpdateFixture {
 protected:
  // A path starting with / is served by the local server; any other path is used as the full URL.
  // The copied settings carry the public key and the client's CA file.
  Update update_for(const std::string& path, const std::string& signature) {
    Update update;
    update.version = "0.4.0";
    update.download_url = path.starts_with("/") ? server_.url(path) : path;
    update.signature = signature;
    update.settings = settings_;
    return update;
  }
  const std::string package_ = "MZ tiny installer";
};

TEST_F(UpdateDownload, AVerifiedDebianPackageIsWrittenUnderTheTemporaryFolder) {
  const std::string deb = test::debian_package(folder_.path());
  // Both signature forms are accepted. The progress callback may run once per chunk, but the
  // completion callback runs exactly once.
  for (bool legacy : {false, true}) {
    server_.set("/p.deb", {200, deb, "application/octet-stream"});
    std::size_t chunks = 0, done = 0;
    auto written = download_and_verify(update_for("/p.deb", key_.signature(deb, legacy)),
                                       {[&](std::size_t, std::optional<std::size_t>) { ++chunks; }, [&] { ++done; }});
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(written->kind, InstallerFile::Kind::deb);
    EXPECT_EQ(written->path.extension(), ".deb");
    // The file lies in a folder made directly under temp_, so its grandparent is temp_.
    EXPECT_EQ(written->path.parent_path().parent_path(), temp_);
    EXPECT_EQ(test::read_file(written->path), deb);
    EXPECT_GE(chunks, 1u);
    EXPECT_EQ(done, 1u);
  }
  auto seen = server_.requests();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().accept, "application/octet-stream");
  EXPECT_EQ(seen.back().user_agent, "zirora-vavizez-updater/0.3.0");
}

TEST_F(UpdateDownload, AVerifiedZipGivesItsDebianPackage) {
  const std::string deb = test::debian_package(folder_.path());
  // The zip holds one Debian package, which is written out under its own name from the archive.
  const std::string zip = test::zip_of(folder_.path() / "p.zip", {{"zirora-vavizez_0.4.0_amd64.deb", deb}});
  server_.set("/p.zip", {200, zip, "application/zip"});
  auto written = download_and_verify(update_for("/p.zip", key_.signature(zip)));
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(written->kind, InstallerFile::Kind::deb);
  EXPECT_EQ(written->path.filename(), "zirora-vavizez_0.4.0_amd64.deb");
  EXPECT_EQ(test::read_file(written->path), deb);
}

TEST_F(UpdateDownload, FailuresWriteNothing) {
  const std::string other = "MZ other bytes";
  const std::string text = "not an installer";
  server_.set("/p.exe", {200, package_, "application/octet-stream"});
  server_.set("/text", {200, text, "text/plain"});
  server_.set("/gone", {410, "gone", "text/plain"});
  struct Case {
    const char* name;
    std::string path;
    std::string signature;
    std::string error;
  };
  // Port 1 has no listener, so the request itself fails. The *** signature fails at Base64
  // decoding. The last two are correctly signed but are not a package this platform installs.
  const Case cases[] = {
      {"no answer", "https://127.0.0.1:1/p.exe", key_.signature(package_),
       "error sending request for url (https://127.0.0.1:1/p.exe)"},
      {"not found", "/missing", key_.signature(package_), "`Download request failed with status: 404 Not Found`"},
      {"gone", "/gone", key_.signature(package_), "`Download request failed with status: 410 Gone`"},
      {"signature over other bytes", "/p.exe", key_.signature(other), "The signature verification failed"},
      {"signature not Base64", "/p.exe", "***", "Invalid symbol 42, offset 0."},
      {"signed, but no installer", "/text", key_.signature(text), "invalid updater binary format"},
      {"a signed Windows executable on Linux", "/p.exe", key_.signature(package_), "invalid updater binary format"},
  };
  for (const auto& c : cases) {
    auto written = download_and_verify(update_for(c.path, c.signature));
    ASSERT_FALSE(written.has_value()) << c.name;
    EXPECT_EQ(written.error(), c.error) << c.name;
    EXPECT_TRUE(temp_is_empty()) << c.name;
  }
}

// Every single-bit change of the package, of the signature line or of the trusted comment is
// refused before anything reaches the disk.
TEST_F(UpdateDownload, EveryBitFlipIsRefusedAndNothingIsWritten) {
  const std::string file = key_.signature_file(package_);
  // line1 is the offset of the second line. line3 is the offset just past the third line's
  // newline, so [line1, line3) covers the second and third lines: the signature line and the
  // trusted comment.
  const std::size_t line1 = file.find('\n') + 1;
  const std::size_t line3 = file.find('\n', file.find('\n', line1) + 1) + 1;
  std::size_t attempts = 0;

  server_.set("/p.exe", {200, package_, "application/octet-stream"});
  for (std::size_t i = line1; i < line3; ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = file;
      flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
      // The flipped file is Base64-encoded afterwards, so each case reaches the signature parser.
      // Only failure is asserted, because a flip in these lines may fail parsing rather than
      // verification.
      auto written = download_and_verify(update_for("/p.exe", test::base64(flipped)));
      ASSERT_FALSE(written.has_value()) << "signature file byte " << i << " bit " << bit;
      ++attempts;
    }
  }
  const std::string signature = test::base64(file);
  for (std::size_t i = 0; i < package_.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = package_;
      flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
      server_.set("/p.exe", {200, flipped, "application/octet-stream"});
      auto written = download_and_verify(update_for("/p.exe", signature));
      ASSERT_FALSE(written.has_value()) << "package byte " << i << " bit " << bit;
      // With the signature intact, every package flip must fail at verification itself.
      EXPECT_EQ(written.error(), "The signature verification failed");
      ++attempts;
    }
  }
  // There are eight attempts per byte: the 17-byte package gives 136, plus eight for each byte of
  // the two signature lines.
  EXPECT_EQ(attempts, (line3 - line1 + package_.size()) * 8);
  EXPECT_TRUE(temp_is_empty());
}

}  // namespace
}  // namespace zv::updater
