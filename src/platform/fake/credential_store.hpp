// In-memory credential store for tests: plays failures (an unreachable store, any other code) and
// entries written by another program, records its calls and checks that every secret handed out
// is released.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/credential_store.hpp"

namespace zv::platform {

class FakeCredentialStore final : public CredentialStore {
 public:
  struct Calls {
    int write = 0;
    int read = 0;
    int remove = 0;
  };

  FakeCredentialStore();
  ~FakeCredentialStore() override;

  std::expected<void, CredentialError> write(const CredentialEntry& entry) override;
  std::expected<SecretBytes, CredentialError> read(const CredentialKey& key) override;
  std::expected<void, CredentialError> remove(const CredentialKey& key) override;

  // Every later call fails with this Windows code (1312: the store is unreachable), until cleared.
  void fail_with(std::optional<std::uint32_t> windows_code);
  // Stores raw bytes as another program would, bypassing every rule of the writer.
  void put_raw(const CredentialKey& key, std::vector<std::uint8_t> secret);
  // The entry as stored, or nullopt.
  std::optional<CredentialEntry> entry(const CredentialKey& key) const;
  std::size_t size() const;
  Calls calls() const;
  // Secrets handed out by read() and not yet released.
  int unreleased() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace zv::platform
