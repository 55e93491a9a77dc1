// The credential entries and the agent token against both stores: the in-memory fake and the real
// Secret Service of the private test session. Fault injection needs the fake.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "creds/agent_token.hpp"
#include "creds/credential_entry.hpp"
#include "creds/utf16.hpp"
#include "platform/fake/credential_store.hpp"
#include "platform/fake/known_folders.hpp"
#include "support/session/keyring_session.hpp"

namespace zv::creds {
namespace {

using platform::CredentialKey;

// The two stores every CredentialEntries test runs against. The text from name_of also becomes the
// test-name suffix.
enum class Backend { fake, secret_service };

const char* name_of(Backend backend) { return backend == Backend::fake ? "fake" : "secret_service"; }
void PrintTo(Backend backend, std::ostream* os) { *os << name_of(backend); }

class CredentialEntries : public testing::TestWithParam<Backend> {
 protected:
  // The fake is new for each test, but the Secret Service store outlives the process. So both
  // users' entries are deleted here and again in TearDown.
  void SetUp() override {
    if (GetParam() == Backend::secret_service) {
      ZV_REQUIRE_KEYRING_SESSION();
      store_ = platform::system_credential_store();
    } else {
      store_ = std::make_unique<platform::FakeCredentialStore>();
    }
    storage_ = std::make_unique<Storage>(*store_, folders_);
    delete_entry(*store_, agent_token_user);
    delete_entry(*store_, "zv_test_user");
  }
  void TearDown() override {
    // store_ is still null when SetUp left before assigning it, and then there is nothing to
    // clean.
    if (!store_) return;
    delete_entry(*store_, agent_token_user);
    delete_entry(*store_, "zv_test_user");
  }

  // Bytes written straight into the store, as another program might have.
  void put_raw(std::vector<std::uint8_t> bytes) {
    // Written straight to the store under the same service and user that write_entry uses, so
    // read_entry meets bytes it did not encode.
    platform::CredentialEntry entry{CredentialKey{service_name, "zv_test_user"}, "another program",
                                    platform::Persistence::enterprise, std::move(bytes)};
    ASSERT_TRUE(store_->write(entry));
  }

  platform::FakeKnownFolders folders_{"/unused"};
  std::unique_ptr<platform::CredentialStore> store_;
  std::unique_ptr<Storage> storage_;
};

TEST_P(CredentialEntries, SecretsReadBackUnchanged) {
  // The NUL row is built with its length so the bytes after the NUL are kept.
  const std::string secrets[] = {"", "token", "clé-€-😀-\x7f", std::string("nul\0inside", 10)};
  for (const std::string& secret : secrets) {
    ASSERT_TRUE(write_entry(*store_, "zv_test_user", secret));
    EXPECT_EQ(read_entry(*store_, "zv_test_user"), secret) << "an empty secret is present, not none";
  }
}

TEST_P(CredentialEntries, LimitCountsUtf16UnitsBeforeAnyStoreCall) {
  // 1280 one-byte characters are 1280 UTF-16 units, exactly the limit. 640 astral characters are
  // 2560 UTF-8 bytes but also 1280 units, so they pass as well: the limit counts units.
  const std::string at_limit(1280, 'a');
  ASSERT_TRUE(write_entry(*store_, "zv_test_user", at_limit));
  EXPECT_EQ(read_entry(*store_, "zv_test_user"), at_limit);

  std::string astral;
  for (int i = 0; i < 640; ++i) astral += "😀";  // two units each
  ASSERT_EQ(utf8_to_utf16(astral).size(), 1280u);
  ASSERT_TRUE(write_entry(*store_, "zv_test_user", astral));

  // One unit over the limit, by either route, is refused. The message says 2560 because each unit
  // takes two bytes, and the entry keeps the last accepted value.
  for (const std::string& too_long : {std::string(1281, 'a'), astral + "a"}) {
    auto written = write_entry(*store_, "zv_test_user", too_long);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
    EXPECT_EQ(read_entry(*store_, "zv_test_user"), astral) << "nothing is written";
  }
}

TEST_P(CredentialEntries, ForeignSecretsThatDoNotDecodeReadAsNoneUntilRewritten) {
  // Each row reads as nothing, and a later write replaces it as usual.
  const std::vector<std::uint8_t> rows[] = {
      {0x61, 0x00, 0x62},        // odd length
      {0x3D, 0xD8, 0x61, 0x00},  // high surrogate without its pair
      {0x00, 0xDE},              // low surrogate alone
  };
  for (const auto& bytes : rows) {
    put_raw(bytes);
    EXPECT_EQ(read_entry(*store_, "zv_test_user"), std::nullopt);
    ASSERT_TRUE(write_entry(*store_, "zv_test_user", "fresh"));
    EXPECT_EQ(read_entry(*store_, "zv_test_user"), "fresh");
  }
}

TEST_P(CredentialEntries, WritesUtf16LittleEndianBytes) {
  ASSERT_TRUE(write_entry(*store_, "zv_test_user", "a€"));
  auto raw = store_->read(CredentialKey{service_name, "zv_test_user"});
  ASSERT_TRUE(raw);
  // Two characters give four bytes: each unit is written low byte first, with no terminator and no
  // byte order mark.
  EXPECT_EQ(std::vector<std::uint8_t>(raw->bytes().begin(), raw->bytes().end()),
            (std::vector<std::uint8_t>{0x61, 0x00, 0xAC, 0x20}));
}

TEST_P(CredentialEntries, AgentTokenLifecycle) {
  // Clearing a missing entry is harmless, and a save overwrites the previous one. An empty token
  // counts as present, and a refused save leaves the stored token unchanged.
  EXPECT_EQ(load_agent_token(*storage_), std::nullopt) << "first start: no entry";
  clear_agent_token(*storage_);  // no entry: nothing happens
  ASSERT_TRUE(save_agent_token(*storage_, "first"));
  ASSERT_TRUE(save_agent_token(*storage_, "second"));
  EXPECT_EQ(load_agent_token(*storage_), "second");
  clear_agent_token(*storage_);
  EXPECT_EQ(load_agent_token(*storage_), std::nullopt);
  ASSERT_TRUE(save_agent_token(*storage_, "again"));
  EXPECT_EQ(load_agent_token(*storage_), "again");
  ASSERT_TRUE(save_agent_token(*storage_, ""));
  EXPECT_EQ(load_agent_token(*storage_), "") << "an empty token is present";
  EXPECT_EQ(save_agent_token(*storage_, std::string(1281, 't')).error(), limit_text());
  EXPECT_EQ(load_agent_token(*storage_), "");
}

TEST_P(CredentialEntries, EntriesAreKeyedOnTheUserName) {
  // The agent token and the test user's entry sit side by side; writing or deleting one leaves the
  // other alone.
  ASSERT_TRUE(save_agent_token(*storage_, "token"));
  ASSERT_TRUE(write_entry(*store_, "zv_test_user", "other"));
  EXPECT_EQ(load_agent_token(*storage_), "token");
  delete_entry(*store_, "zv_test_user");
  EXPECT_EQ(load_agent_token(*storage_), "token");
}

INSTANTIATE_TEST_SUITE_P(Stores, CredentialEntries, testing::Values(Backend::fake, Backend::secret_service),
                         [](const testing::TestParamInfo<Backend>& info) { return name_of(info.param); });

// Faults that only the fake can play.
class FakeStoreFaults : public testing::Test {
 protected:
  // Runs after each fake-only test and fails it if the fake still counts any unreleased secret.
  ~FakeStoreFaults() override { EXPECT_EQ(store_.unreleased(), 0) << "a secret was not released"; }
  platform::FakeCredentialStore store_;
  platform::FakeKnownFolders folders_{"/unused"};
  // Declared after store_ and folders_, which it refers to, so those two are built first.
  Storage storage_{store_, folders_};
};

TEST_F(FakeStoreFaults, WriteFailuresGiveTheMappingText) {
  // Each named code maps to its own text: 1312 to an access message, the others to a failure
  // message. A code with no name falls back to its decimal number.
  const std::pair<std::uint32_t, const char*> rows[] = {
      {1312, "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION"},
      {87, "Platform secure storage failure: Windows ERROR_INVALID_PARAMETER"},
      {1004, "Platform secure storage failure: Windows ERROR_INVALID_FLAGS"},
      {2202, "Platform secure storage failure: Windows ERROR_BAD_USERNAME"},
      {1783, "Platform secure storage failure: Windows error code 1783"},
  };
  for (auto [code, text] : rows) {
    store_.fail_with(code);
    EXPECT_EQ(save_agent_token(storage_, "t").error(), text) << code;
    EXPECT_EQ(load_agent_token(storage_), std::nullopt) << "a read turns every failure into none";
    clear_agent_token(storage_);  // ignored
  }
  // Failures are turned off again. The store is still empty because no failing save left an entry
  // behind.
  store_.fail_with(std::nullopt);
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(FakeStoreFaults, TooLongSecretMakesNoStoreCall) {
  // A secret one unit over the limit is refused before the store is reached, so the fake counts no
  // write.
  EXPECT_FALSE(save_agent_token(storage_, std::string(1281, 't')));
  EXPECT_EQ(store_.calls().write, 0);
}

TEST_F(FakeStoreFaults, EachOperationIsOneCallOnTheTargetName) {
  ASSERT_TRUE(save_agent_token(storage_, "t"));
  (void)load_agent_token(storage_);
  clear_agent_token(storage_);
  EXPECT_EQ(store_.calls().write, 1);
  EXPECT_EQ(store_.calls().read, 1);
  EXPECT_EQ(store_.calls().remove, 1);
  ASSERT_TRUE(save_agent_token(storage_, "t"));
  // The entry is keyed on service and user. Its target name is the user, a dot, then the service,
  // and its comment stays within 256 bytes.
  auto entry = store_.entry(CredentialKey{"voroz.zoderi.dorodaz", "agent_token"});
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->key.target_name(), "agent_token.voroz.zoderi.dorodaz");
  EXPECT_EQ(entry->persistence, platform::Persistence::enterprise);
  EXPECT_LE(entry->comment.size(), 256u);
}

}  // namespace
}  // namespace zv::creds
