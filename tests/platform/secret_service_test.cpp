// The Linux store against the real Secret Service of the private test session.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/credential_store.hpp"
#include "support/session/keyring_session.hpp"

namespace zv::platform {
namespace {

// The fixture gives each test a store with both keys absent, and removes them again afterwards, so
// an entry left by an earlier run cannot change what a test reads.
class SecretServiceStore : public testing::Test {
 protected:
  void SetUp() override {
    ZV_REQUIRE_KEYRING_SESSION();
    store_ = system_credential_store();
    (void)store_->remove(key_);
    (void)store_->remove(other_);
  }
  void TearDown() override {
    // TearDown runs even when SetUp returned before store_ was set, so a null store_ means there
    // is nothing to clean.
    if (!store_) return;
    (void)store_->remove(key_);
    (void)store_->remove(other_);
  }

  // Copies the secret's bytes into a vector so EXPECT_EQ can compare them with the bytes that were
  // written.
  static std::vector<std::uint8_t> bytes_of(const SecretBytes& secret) {
    return {secret.bytes().begin(), secret.bytes().end()};
  }

  std::unique_ptr<CredentialStore> store_;
  const CredentialKey key_{"zv.test.service", "tester"};
  const CredentialKey other_{"zv.test.service", "tester2"};
};

TEST_F(SecretServiceStore, KeepsBinaryBytesThroughNulBytes) {
  // The secret holds zero bytes and bytes above 0x7F, so a store that handled it as a C string or
  // as text would cut or alter it; all eight must come back.
  const std::vector<std::uint8_t> secret{'a', 0, 'b', 0, 0, 0, 0xFF, 0xD8};
  ASSERT_TRUE(store_->write(CredentialEntry{key_, "test", Persistence::enterprise, secret}));
  auto read = store_->read(key_);
  ASSERT_TRUE(read) << read.error().system_text;
  EXPECT_EQ(bytes_of(*read), secret);
}

TEST_F(SecretServiceStore, ReplacesAnEntryAsAWholeAndKeepsEntriesApart) {
  ASSERT_TRUE(store_->write(CredentialEntry{key_, "test", Persistence::enterprise, {1, 2, 3, 4}}));
  ASSERT_TRUE(store_->write(CredentialEntry{other_, "test", Persistence::enterprise, {9}}));
  // The second write of key_ has one byte, so a partial overwrite would read back {5, 2, 3, 4};
  // other_ shares the service but not the account and keeps {9}.
  ASSERT_TRUE(store_->write(CredentialEntry{key_, "again", Persistence::enterprise, {5}}));
  EXPECT_EQ(bytes_of(store_->read(key_).value()), (std::vector<std::uint8_t>{5}));
  EXPECT_EQ(bytes_of(store_->read(other_).value()), (std::vector<std::uint8_t>{9}));
}

// An empty secret is a present entry with no bytes, not not_found.
TEST_F(SecretServiceStore, EmptySecretIsPresent) {
  ASSERT_TRUE(store_->write(CredentialEntry{key_, "test", Persistence::enterprise, {}}));
  auto read = store_->read(key_);
  ASSERT_TRUE(read) << read.error().system_text;
  EXPECT_TRUE(read->bytes().empty());
}

// A missing entry and a removed one give not_found for both read and remove; remove succeeds only
// when there was an entry.
TEST_F(SecretServiceStore, MissingEntryIsNotFoundForReadAndRemove) {
  EXPECT_EQ(store_->read(key_).error().kind, CredentialError::Kind::not_found);
  EXPECT_EQ(store_->remove(key_).error().kind, CredentialError::Kind::not_found);
  ASSERT_TRUE(store_->write(CredentialEntry{key_, "test", Persistence::enterprise, {1}}));
  EXPECT_TRUE(store_->remove(key_));
  EXPECT_EQ(store_->read(key_).error().kind, CredentialError::Kind::not_found);
}

}  // namespace
}  // namespace zv::platform
