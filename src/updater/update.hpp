// What the updater is built from, what a check finds, and what an installation hands to the system.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "http/client.hpp"
#include "platform/installer.hpp"

namespace zv::updater {

struct Settings {
  std::vector<std::string> endpoints;  // the manifest URLs (HTTPS only)
  std::string pubkey;                  // minisign public-key file, Base64
  std::string current_version;         // "0.3.0"
  http::ClientOptions client;          // test seam (CA bundle); its limits give way to these two:
  http::Limits manifest_limits = http::limits::manifest;
  http::Limits package_limits = http::limits::package;
};

// A found update, as the latest check that found one returned it. It carries the settings of
// the updater that found it, so the installation needs nothing else.
struct Update {
  std::string version;  // normalised semantic version
  std::string notes;    // "" when the manifest has none
  std::optional<std::string> pub_date;
  std::string download_url;
  std::string signature;  // Base64 of the minisign signature file
  Settings settings;
};

// A verified installer written to disk, ready to be handed to the system.
struct InstallerFile {
  using Kind = platform::InstallerKind;
  std::filesystem::path path;
  Kind kind = Kind::executable;
};

}  // namespace zv::updater
