/*
 * Checks how the local record is split between config.json and a credential-store entry. Save
 * writes the file with an empty key and puts the key in the api_key_user entry; load reads the
 * file and fills an empty key from that entry. Unreadable, oversized or missing files give the
 * default record and are left untouched. A store failure comes before the file write and leaves
 * the file as it was, while a file failure comes after the entry is stored. Each test runs on fake
 * known folders under a temporary folder and a fake store that can be made to fail.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "creds/config_file.hpp"
#include "creds/config_text.hpp"
#include "creds/credential_entry.hpp"
#include "json/limits.hpp"
#include "platform/fake/credential_store.hpp"
#include "platform/fake/known_folders.hpp"
#include "platform/system_error.hpp"
#include "support/session/temp_dir.hpp"

namespace zv::creds {
namespace {

namespace fs = std::filesystem;
using platform::KnownFolder;

class ConfigFile : public testing::Test {
 protected:
  // Runs at the end of every test, after the test body, so each test must also release every
  // secret it read from the store.
  ~ConfigFile() override { EXPECT_EQ(store_.unreleased(), 0) << "a secret read from the store was not released"; }

  // The configuration folder the tests expect under the fake roaming folder; config_dir(storage_)
  // must equal it.
  fs::path dir() const { return temp_.path() / "roaming" / "zoderi" / "zirora-vavizez" / "config"; }
  fs::path file() const { return dir() / "config.json"; }

  void write_file(const std::string& text) {
    fs::create_directories(dir());
    std::ofstream(file(), std::ios::binary) << text;
  }
  std::string file_content() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }
  std::optional<std::string> api_key_entry() { return read_entry(store_, api_key_user); }

  // Every field except the key is fixed, so two such records differ only by their key.
  static LocalConfig enrolled(std::string key) {
    return LocalConfig{true, "/home/zo/Sync", 5, "poste", "f1", "SRV", {"tcp://192.0.2.1:22000"}, std::move(key)};
  }

  test::TempDir temp_;
  platform::FakeKnownFolders folders_{temp_.path()};
  platform::FakeCredentialStore store_;
  Storage storage_{store_, folders_};
};

TEST_F(ConfigFile, FirstStartGivesTheDefaultAndCreatesTheFolder) {
  EXPECT_EQ(load_config(storage_), LocalConfig{});
  EXPECT_TRUE(fs::is_directory(dir()));
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_EQ(config_dir(storage_).value(), dir());
}

TEST_F(ConfigFile, SaveWritesTheLayoutWithoutTheKeyAndStoresTheKeyInItsEntry) {
  ASSERT_TRUE(save_config(storage_, enrolled("key-1")));
  EXPECT_EQ(file_content(), file_text(enrolled("key-1")));
  // The key field is written as an empty string, never as the key itself.
  EXPECT_NE(file_content().find("\"syncthing_api_key\": \"\""), std::string::npos);
  EXPECT_EQ(api_key_entry(), "key-1");
  EXPECT_EQ(load_config(storage_), enrolled("key-1"));
}

TEST_F(ConfigFile, SavingTheDefaultRecordDeletesTheKeysEntry) {
  ASSERT_TRUE(save_config(storage_, enrolled("key-1")));
  ASSERT_TRUE(save_config(storage_, LocalConfig{}));
  EXPECT_EQ(api_key_entry(), std::nullopt);
  EXPECT_EQ(file_content(), file_text(LocalConfig{}));
  // Deleting an entry that is already gone is no error either.
  EXPECT_TRUE(save_config(storage_, LocalConfig{}));
}

TEST_F(ConfigFile, KeyInTheFileIsUsedThenMovedToTheEntry) {
  ASSERT_TRUE(write_entry(store_, api_key_user, "older-entry"));
  LocalConfig in_file = enrolled("from-file");
  std::string text = file_text(in_file);
  // 23 is the length of "syncthing_api_key": "" with its quotes, colon and space, so only the
  // empty value is replaced by from-file.
  text.replace(text.find("\"syncthing_api_key\": \"\""), 23, "\"syncthing_api_key\": \"from-file\"");
  write_file(text);

  // A key in the file wins over the older entry; the save below moves it into the entry and blanks
  // it in the file.
  LocalConfig loaded = load_config(storage_);
  EXPECT_EQ(loaded.syncthing_api_key, "from-file");
  ASSERT_TRUE(save_config(storage_, loaded));
  EXPECT_EQ(api_key_entry(), "from-file");
  EXPECT_EQ(file_content(), file_text(enrolled("")));
}

// Unknown keys are read past but not kept, so the next save writes only the known layout.
TEST_F(ConfigFile, ExtraKeysAreGoneAfterTheNextSave) {
  write_file(R"({"extra":[1,{"a":null}],"enrolled":true,"sync_folder_path":"/p","device_id":1,"device_name":"d",)"
             R"("folder_id":"f","server_device_id":"s","server_addresses":[],"syncthing_api_key":"","zz":0})");
  LocalConfig loaded = load_config(storage_);
  EXPECT_TRUE(loaded.enrolled);
  ASSERT_TRUE(save_config(storage_, loaded));
  EXPECT_EQ(file_content().find("extra"), std::string::npos);
  EXPECT_EQ(file_content(), file_text(loaded));
}

TEST_F(ConfigFile, UnreadableFilesGiveTheDefaultWithoutTheEntrysKey) {
  ASSERT_TRUE(write_entry(store_, api_key_user, "entry-key"));
  const std::pair<const char*, std::string> rows[] = {
      {"garbage", "not json"},
      {"invalid_utf8", "{\"enrolled\":\"\xff\"}"},
      {"truncated", file_text(enrolled("")).substr(0, 40)},
      {"empty", ""},
  };
  // Each row must give the default record, not one holding entry-key, and the file's bytes must
  // stay unchanged.
  for (const auto& [name, text] : rows) {
    write_file(text);
    EXPECT_EQ(load_config(storage_), LocalConfig{}) << name;
    EXPECT_EQ(file_content(), text) << name << ": a failed read must leave the file alone";
  }
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_EQ(load_config(storage_), LocalConfig{}) << "config.json is a folder";
}

// Over the reader rule's size the file is unreadable, and it is never read whole: a config.json
// that never ends still gives the default record.
TEST_F(ConfigFile, FileOverTheSizeLimitIsUnreadableAndNotReadWhole) {
  ASSERT_TRUE(write_entry(store_, api_key_user, "entry-key"));
  const std::size_t limit = json::limits::config_file.max_bytes;
  const std::string text = file_text(enrolled(""));
  // The newline padding makes the file exactly limit bytes long, which still loads with its key
  // filled from the entry; one byte more is refused.
  write_file(text + std::string(limit - text.size(), '\n'));
  EXPECT_EQ(load_config(storage_), enrolled("entry-key")) << "at the size";
  write_file(text + std::string(limit + 1 - text.size(), '\n'));
  EXPECT_EQ(load_config(storage_), LocalConfig{}) << "one byte over";
  fs::remove(file());
  fs::create_symlink("/dev/zero", file());
  EXPECT_EQ(load_config(storage_), LocalConfig{}) << "a file without end";
}

TEST_F(ConfigFile, EmptyKeyInAReadableFileComesFromTheEntry) {
  write_file(file_text(enrolled("")));
  // Without an entry the empty key stays empty; once the entry exists, it fills the key.
  EXPECT_EQ(load_config(storage_).syncthing_api_key, "");
  ASSERT_TRUE(write_entry(store_, api_key_user, "entry-key"));
  EXPECT_EQ(load_config(storage_), enrolled("entry-key"));
}

TEST_F(ConfigFile, EntryWriteFailureLeavesTheFileAlone) {
  ASSERT_TRUE(save_config(storage_, enrolled("key-1")));
  const std::string before = file_content();

  // With the store failing, save returns the store's platform text and leaves the file unchanged.
  store_.fail_with(platform::error_no_such_logon_session);
  auto unreachable = save_config(storage_, enrolled("key-2"));
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION");
  EXPECT_EQ(file_content(), before);

  store_.fail_with(std::nullopt);
  // This key is refused with limit_text(). The file is unchanged and the entry keeps key-1.
  auto too_long = save_config(storage_, enrolled(std::string(1281, 'k')));
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), limit_text());
  EXPECT_EQ(file_content(), before);
  EXPECT_EQ(api_key_entry(), "key-1");
}

TEST_F(ConfigFile, UnresolvableFolderIsConfigDirUnavailable) {
  // Losing either the local or the roaming data folder makes the configuration folder unavailable
  // to config_dir, save and load alike.
  for (KnownFolder lost : {KnownFolder::local_data, KnownFolder::roaming_data}) {
    platform::FakeKnownFolders folders(temp_.path());
    folders.make_unresolvable(lost);
    Storage storage(store_, folders);
    EXPECT_EQ(config_dir(storage).error(), "config_dir_unavailable");
    EXPECT_EQ(save_config(storage, enrolled("k")).error(), "config_dir_unavailable");
    EXPECT_EQ(load_config(storage), LocalConfig{});
  }
  // The write count covers both passes, so no entry was written while a folder was missing.
  EXPECT_EQ(store_.calls().write, 0) << "nothing is stored when the folder is unavailable";
}

TEST_F(ConfigFile, FileNamedConfigGivesTheSystemsText) {
  // A plain file named config stands where the folder must be, so creating the folder fails with
  // ENOTDIR and the save stops before writing the entry.
  fs::create_directories(dir().parent_path());
  std::ofstream(dir()) << "in the way";
  auto saved = save_config(storage_, enrolled("k"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), platform::system_error_text(ENOTDIR));
  EXPECT_EQ(load_config(storage_), LocalConfig{});
  EXPECT_EQ(store_.calls().write, 0);
}

// The entry gets key-2 even though the file write then fails with EISDIR, so the entry is written
// before the file.
TEST_F(ConfigFile, UnwritableFileGivesTheSystemsTextAfterTheEntryIsStored) {
  ASSERT_TRUE(save_config(storage_, enrolled("key-1")));
  // A folder in config.json's place cannot be replaced by a file, not even by root.
  fs::remove(file());
  fs::create_directory(file());
  auto saved = save_config(storage_, enrolled("key-2"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), platform::system_error_text(EISDIR));
  EXPECT_EQ(api_key_entry(), "key-2");
  EXPECT_TRUE(fs::is_directory(file()));
}

}  // namespace
}  // namespace zv::creds
