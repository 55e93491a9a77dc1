/*
 * Locates the configuration folder, reads config.json with a byte cap, and writes it back whole.
 * The Syncthing API key stays out of the file: save_config stores it in its credential entry while
 * the file text carries "", and load_config refills an empty key from that entry.
 */
#include "creds/config_file.hpp"

#include <cstddef>
#include <fstream>

#include "creds/config_text.hpp"
#include "creds/credential_entry.hpp"
#include "json/limits.hpp"
#include "platform/file_replace.hpp"
#include "platform/system_error.hpp"

namespace zv::creds {

namespace {

// The file's bytes, or nothing when it cannot be read or holds more than `max_bytes`: only that
// much is ever read, whatever the file's size.
std::optional<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content;
  char chunk[16 * 1024];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    const auto got = static_cast<std::size_t>(in.gcount());
    // Tested as a subtraction so the sum cannot overflow, and content never exceeds max_bytes, so
    // the difference cannot wrap; e.g. limit 100, 90 held, 16 read: 16 > 10 gives none.
    if (got > max_bytes - content.size()) return std::nullopt;
    content.append(chunk, got);
  }
  if (in.bad()) return std::nullopt;
  return content;
}

}  // namespace

Result<std::filesystem::path> config_dir(const Storage& storage) {
  const auto& folders = storage.folders();
  auto local = folders.resolve(platform::KnownFolder::local_data);
  auto roaming = folders.resolve(platform::KnownFolder::roaming_data);
  // Both folders must resolve, though the path below is built from the roaming one only.
  if (!local || !roaming) return fail(config_dir_unavailable);
  std::filesystem::path dir = *roaming / "zoderi" / "zirora-vavizez" / "config";
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) return fail(platform::system_error_text(error));
  return dir;
}

LocalConfig load_config(const Storage& storage) {
  auto dir = config_dir(storage);
  if (!dir) return {};
  auto text = read_file(*dir / "config.json", json::limits::config_file.max_bytes);
  if (!text) return {};
  auto config = read_config_text(*text);
  if (!config) return {};
  if (config->syncthing_api_key.empty()) {
    // A missing or unreadable entry leaves the key empty rather than failing the load.
    config->syncthing_api_key = read_entry(storage.credentials(), api_key_user).value_or("");
  }
  return std::move(*config);
}

Result<void> save_config(const Storage& storage, const LocalConfig& config) {
  // Held over the entry and the file together, so both end with the same save's record.
  std::lock_guard lock(storage.save_lock());
  auto dir = config_dir(storage);
  if (!dir) return fail(dir.error());
  if (config.syncthing_api_key.empty()) {
    delete_entry(storage.credentials(), api_key_user);
  } else if (auto written = write_entry(storage.credentials(), api_key_user, config.syncthing_api_key); !written) {
    // A failed entry write returns before the file is touched, so config.json keeps its previous
    // record.
    return written;
  }
  return platform::replace_file(*dir / "config.json", file_text(config));
}

}  // namespace zv::creds
