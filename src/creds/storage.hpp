// The OS services that creds works through, passed in by whoever owns them (the product's
// system backends, or fakes in tests), and the lock that serialises save_config.
#pragma once

#include <mutex>

#include "platform/credential_store.hpp"
#include "platform/known_folders.hpp"

namespace zv::creds {

// One Storage per process is shared by every caller of save_config, so that overlapping saves
// are ordered. The store and the folders must outlive it.
class Storage {
 public:
  Storage(platform::CredentialStore& credentials, const platform::KnownFolders& folders)
      : credentials_(credentials), folders_(folders) {}
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  platform::CredentialStore& credentials() const { return credentials_; }
  const platform::KnownFolders& folders() const { return folders_; }
  std::mutex& save_lock() const { return save_lock_; }

 private:
  platform::CredentialStore& credentials_;
  const platform::KnownFolders& folders_;
  mutable std::mutex save_lock_;
};

}  // namespace zv::creds
