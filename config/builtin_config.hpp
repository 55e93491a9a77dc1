// The application record fixed at build time, from which the shell builds the application.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/page_assets.hpp"

namespace zv::config {

// 8-bit RGBA, rows top to bottom without padding.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
};

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  double width = 0;
  double height = 0;
  bool center = false;
  bool resizable = true;
  bool visible = true;
  bool decorations = true;
  bool focus = true;
};

struct SecurityConfig {
  std::string csp;  // before the page's hash sources are added
};

struct TrayConfig {
  std::string icon_path;          // build-time source of tray_image
  std::optional<std::string> id;  // none: the shell uses "main"
  bool icon_as_template = true;
  bool menu_on_left_click = true;
  bool show_menu_on_left_click = true;
};

struct SemVer {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string short_name;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // minisign public-key file, Base64
};

struct BuiltInConfig {
  std::string product_name;
  std::string product_version;
  std::string identifier;
  WindowConfig window;
  SecurityConfig security;
  TrayConfig tray;
  bool global_bridge = true;
  UpdaterConfig updater;
  PackageInfo package;
  Image window_icon;
  Image tray_image;
  PageAssets assets;
};

// The IPC origin that the policy's connect-src names, where a WebView2 shell takes bridge calls;
// the GTK shell's bridge is a script message handler, so nothing serves this origin here.
inline constexpr const char* ipc_origin = "http://ipc.localhost";

// Pure: fills the record from the build's constants and keeps the page table.
Result<BuiltInConfig> build_builtin_config(PageAssets assets);

// "1.2.3" into its three numbers; plain numbers only.
Result<SemVer> parse_semver(const std::string& text);

// The policy sent with a page: the configured one with the page's hash sources added, script
// sources to "script-src" and style sources to "style-src" (created with 'self' when missing).
std::string compose_csp(const std::string& policy, const std::vector<HashSource>& sources);

}  // namespace zv::config
