// The Credential Manager through the agent's entries, checked field by field with CredReadW.
#include "platform/credential_store.hpp"

#include "platform/windows/windows_api.hpp"

#include <wincred.h>

#include <cstring>

#include <gtest/gtest.h>

#include "creds/credential_entry.hpp"

namespace zv {
namespace {

using platform::CredentialError;

// Reads the raw credential back, independent of the code under test.
struct RawCredential {
  // Stays null if CredReadW fails, which the tests check; the destructor frees only what was read.
  PCREDENTIALW raw = nullptr;
  explicit RawCredential(const std::wstring& target) { CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &raw); }
  ~RawCredential() {
    if (raw) CredFree(raw);
  }
};

class WindowsCredentialStore : public testing::Test {
 protected:
  // Removes the entry after each test, even after a failed one; deleting an entry that is absent
  // reports nothing, as the not-found test shows.
  void TearDown() override {
    creds::delete_entry(*store_, user_);
  }
  std::unique_ptr<platform::CredentialStore> store_ = platform::system_credential_store();
  // The process id in the name keeps concurrent runs from sharing an entry.
  std::string user_ = "zv_windows_test_" + std::to_string(GetCurrentProcessId());
};

TEST_F(WindowsCredentialStore, EntryIsAGenericCredentialWithTheAgentsFields) {
  // The secret mixes a two-byte UTF-8 letter with a four-byte emoji, to test the conversion to
  // UTF-16.
  ASSERT_TRUE(creds::write_entry(*store_, user_, "t\u00e9st-\U0001F600"));
  // The target name is the user name followed by the ".voroz.zoderi.dorodaz" suffix.
  RawCredential read(platform::windows::to_wide(user_ + ".voroz.zoderi.dorodaz"));
  ASSERT_NE(read.raw, nullptr);
  EXPECT_EQ(read.raw->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(read.raw->Flags, 0u);
  EXPECT_EQ(std::wstring(read.raw->TargetName), platform::windows::to_wide(user_ + ".voroz.zoderi.dorodaz"));
  EXPECT_EQ(read.raw->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(read.raw->AttributeCount, 0u);
  ASSERT_NE(read.raw->UserName, nullptr);
  EXPECT_EQ(std::wstring(read.raw->UserName), platform::windows::to_wide(user_));
  ASSERT_NE(read.raw->Comment, nullptr);
  EXPECT_LE(wcslen(read.raw->Comment), 256u);
  // UTF-16LE without terminator: t é s t - 😀 (a surrogate pair) = 7 units.
  const std::wstring expected = L"t\u00e9st-\U0001F600";
  // The blob size is in bytes: 7 UTF-16 units times 2 gives 14.
  ASSERT_EQ(read.raw->CredentialBlobSize, expected.size() * 2);
  EXPECT_EQ(memcmp(read.raw->CredentialBlob, expected.data(), expected.size() * 2), 0);
  EXPECT_EQ(creds::read_entry(*store_, user_), std::optional<std::string>("t\u00e9st-\U0001F600"));
}

TEST_F(WindowsCredentialStore, EmptySecretIsPresentAndASecondWriteReplacesTheFirst) {
  ASSERT_TRUE(creds::write_entry(*store_, user_, ""));
  EXPECT_EQ(creds::read_entry(*store_, user_), std::optional<std::string>(""));
  ASSERT_TRUE(creds::write_entry(*store_, user_, "second"));
  EXPECT_EQ(creds::read_entry(*store_, user_), std::optional<std::string>("second"));
}

TEST_F(WindowsCredentialStore, MissingEntryIsNotFoundWithCode1168) {
  auto read = store_->read({"voroz.zoderi.dorodaz", user_ + "_absent"});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, CredentialError::Kind::not_found);
  // 1168 is the Windows not-found error code.
  EXPECT_EQ(read.error().code, 1168u);
  EXPECT_EQ(platform::credential_error_text(read.error()), "No matching entry found in secure storage");
  EXPECT_EQ(creds::read_entry(*store_, user_ + "_absent"), std::nullopt);
  creds::delete_entry(*store_, user_ + "_absent");  // ignored, reports nothing
}

TEST_F(WindowsCredentialStore, LimitIsTestedBeforeTheSystemCall) {
  // 1280 ASCII characters become 1280 UTF-16 units, which is 2560 bytes, exactly the limit in the
  // error. 1281 characters need 2562 bytes and are refused.
  ASSERT_TRUE(creds::write_entry(*store_, user_, std::string(1280, 'a')));
  EXPECT_EQ(creds::read_entry(*store_, user_)->size(), 1280u);
  auto refused = creds::write_entry(*store_, user_, std::string(1281, 'b'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars");
  // A first character of 'a' shows the refused write left the earlier 1280-character secret in
  // place.
  EXPECT_EQ(creds::read_entry(*store_, user_)->front(), 'a') << "nothing was written";
}

TEST_F(WindowsCredentialStore, OddLengthSecretWrittenByAnotherProgramReadsAsNone) {
  std::wstring target = platform::windows::to_wide(user_ + ".voroz.zoderi.dorodaz");
  std::wstring user = platform::windows::to_wide(user_);
  // Three bytes cannot hold whole UTF-16 units, so read_entry treats the entry as absent.
  BYTE blob[3] = {'a', 0, 'b'};
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_GENERIC;
  credential.TargetName = target.data();
  credential.CredentialBlobSize = sizeof blob;
  credential.CredentialBlob = blob;
  // This persistence differs from what write_entry is expected to use, yet the later write still
  // replaces the entry.
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.UserName = user.data();
  ASSERT_TRUE(CredWriteW(&credential, 0));
  EXPECT_EQ(creds::read_entry(*store_, user_), std::nullopt);
  ASSERT_TRUE(creds::write_entry(*store_, user_, "fresh"));
  EXPECT_EQ(creds::read_entry(*store_, user_), std::optional<std::string>("fresh"));
}

}  // namespace
}  // namespace zv
