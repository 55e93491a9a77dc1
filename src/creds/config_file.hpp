// config.json in the configuration folder: where it lies, reading it once at start-up and
// rewriting it whole.
#pragma once

#include <filesystem>

#include "base/result.hpp"
#include "creds/local_config.hpp"
#include "creds/storage.hpp"

namespace zv::creds {

inline constexpr const char* config_dir_unavailable = "config_dir_unavailable";

// <roaming data>/zoderi/zirora-vavizez/config, created with its parents on every call.
// "config_dir_unavailable" when the roaming or the local data folder cannot be resolved; the
// system's error text when the folder cannot be created.
Result<std::filesystem::path> config_dir(const Storage& storage);

// Never fails: any fault of the folder, the file or the text gives the default record; a file
// longer than json::limits::config_file allows counts as unreadable and is not read whole. An empty
// syncthing_api_key in a readable file is filled from the API key's credential entry.
LocalConfig load_config(const Storage& storage);

// Stores the API key in its entry (an empty key deletes the entry), then replaces config.json in
// one step with the file text. Serialised by storage's lock: overlapping saves leave the later
// one's record in the file and in the entry. Safe from any thread.
Result<void> save_config(const Storage& storage, const LocalConfig& config);

}  // namespace zv::creds
