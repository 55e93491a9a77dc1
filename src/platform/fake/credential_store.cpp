/*
 * Implements the test store over one mutex-guarded map keyed by the target name
 * "user_name.service". write, read and remove lock, count the call, then fail with the set Windows
 * code, if any, before touching the map. read hands out a copy whose release callback holds the
 * shared state and lowers the unreleased counter.
 */
#include "platform/fake/credential_store.hpp"

#include <atomic>

namespace zv::platform {

// Shared with every SecretBytes handed out, so a secret released after the store is gone is safe.
struct FakeCredentialStore::Shared {
  mutable std::mutex mutex;
  std::map<std::string, CredentialEntry> entries;  // by target name
  std::optional<std::uint32_t> failure;
  Calls calls;
  // Atomic, because release callbacks lower it without the mutex, possibly after the store is
  // gone.
  std::atomic<int> unreleased{0};
};

FakeCredentialStore::FakeCredentialStore() : shared_(std::make_shared<Shared>()) {}
FakeCredentialStore::~FakeCredentialStore() = default;

std::expected<void, CredentialError> FakeCredentialStore::write(const CredentialEntry& entry) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->calls.write;
  // The call is counted even when it fails, so tests see attempts, not successes.
  if (shared_->failure) return std::unexpected(credential_error_from_windows(*shared_->failure));
  shared_->entries[entry.key.target_name()] = entry;
  return {};
}

std::expected<SecretBytes, CredentialError> FakeCredentialStore::read(const CredentialKey& key) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->calls.read;
  if (shared_->failure) return std::unexpected(credential_error_from_windows(*shared_->failure));
  auto it = shared_->entries.find(key.target_name());
  // A missing key maps through error_not_found to Kind::not_found.
  if (it == shared_->entries.end()) return std::unexpected(credential_error_from_windows(error_not_found));
  ++shared_->unreleased;
  // The callback holds its own shared_ptr to Shared, so releasing the secret after the store is
  // destroyed still finds the counter.
  return SecretBytes(it->second.secret, [shared = shared_] { --shared->unreleased; });
}

std::expected<void, CredentialError> FakeCredentialStore::remove(const CredentialKey& key) {
  std::lock_guard lock(shared_->mutex);
  ++shared_->calls.remove;
  if (shared_->failure) return std::unexpected(credential_error_from_windows(*shared_->failure));
  // erase reports zero removed for an absent entry, which is not_found.
  if (shared_->entries.erase(key.target_name()) == 0) {
    return std::unexpected(credential_error_from_windows(error_not_found));
  }
  return {};
}

// nullopt clears the failure; only write, read and remove check it.
void FakeCredentialStore::fail_with(std::optional<std::uint32_t> windows_code) {
  std::lock_guard lock(shared_->mutex);
  shared_->failure = windows_code;
}

void FakeCredentialStore::put_raw(const CredentialKey& key, std::vector<std::uint8_t> secret) {
  std::lock_guard lock(shared_->mutex);
  CredentialEntry entry;
  entry.key = key;
  // Not counted in calls and not stopped by fail_with; persistence keeps its default.
  entry.comment = "another program";
  entry.secret = std::move(secret);
  shared_->entries[key.target_name()] = std::move(entry);
}

std::optional<CredentialEntry> FakeCredentialStore::entry(const CredentialKey& key) const {
  std::lock_guard lock(shared_->mutex);
  auto it = shared_->entries.find(key.target_name());
  if (it == shared_->entries.end()) return std::nullopt;
  return it->second;
}

std::size_t FakeCredentialStore::size() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->entries.size();
}

FakeCredentialStore::Calls FakeCredentialStore::calls() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->calls;
}

int FakeCredentialStore::unreleased() const { return shared_->unreleased.load(); }

}  // namespace zv::platform
