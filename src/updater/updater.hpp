// The updater facility: built from the settings, it checks the endpoint and turns a found
// update into a verified installer on disk.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "updater/update.hpp"

namespace zv::updater {

// The package is received whole before anyone is told: on_chunk is called once, with its full
// size as the piece and as the total, then on_done.
struct DownloadProgress {
  std::function<void(std::size_t chunk, std::optional<std::size_t> total)> on_chunk;
  std::function<void()> on_done;
};

class Updater {
 public:
  // Fails when the settings have no endpoint or an endpoint is not HTTPS.
  static Result<Updater> from_settings(Settings settings);

  // One GET of the manifest with a new client. nullopt: no update.
  Result<std::optional<Update>> check() const;

  const Settings& settings() const { return settings_; }

 private:
  explicit Updater(Settings settings) : settings_(std::move(settings)) {}
  Settings settings_;
};

// Downloads the package into memory, verifies its signature against the update's key and only
// then writes the installer into a new folder under the system's temporary folder.
Result<InstallerFile> download_and_verify(const Update& update, const DownloadProgress& progress = {});

// The user-agent text of every updater request.
std::string user_agent(std::string_view version);

}  // namespace zv::updater
