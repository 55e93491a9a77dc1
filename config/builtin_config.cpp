// The application record: constants of this build.
#include "config/builtin_config.hpp"

#include <charconv>

#include "config/icons.hpp"

namespace zv::config {

Result<SemVer> parse_semver(const std::string& text) {
  SemVer v;
  int* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') return fail("invalid version: " + text);
      ++p;
    }
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc{} || next == p || (next - p > 1 && *p == '0')) return fail("invalid version: " + text);
    p = next;
  }
  if (p != end) return fail("invalid version: " + text);
  return v;
}

Result<BuiltInConfig> build_builtin_config(PageAssets assets) {
  const std::string version_text = ZIRORA_VERSION_VALUE;
  auto version = parse_semver(version_text);
  if (!version) return fail(version.error());
  WindowConfig window;
  window.title = "Zirora Vavizez";
  window.width = 440.0;
  window.height = 640.0;
  window.center = true;
  window.resizable = false;
  TrayConfig tray;
  tray.icon_path = "icons/tray.png";
  PackageInfo package;
  package.name = "Zirora Vavizez";
  package.version = *version;
  package.description = "Zirora Vavizez \u2014 synchro de dossier via Syncthing";
  package.short_name = "zirora-vavizez";
  UpdaterConfig updater;
  updater.endpoints = {ZIRORA_UPDATE_ENDPOINT_VALUE};
  updater.pubkey = ZIRORA_UPDATE_PUBKEY_VALUE;
  return BuiltInConfig{
      "Zirora Vavizez",
      version_text,
      "voroz.zoderi.dorodaz",
      std::move(window),
      SecurityConfig{std::string("default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src ipc: ") + ipc_origin},
      std::move(tray),
      true,
      std::move(updater),
      std::move(package),
      window_icon(),
      tray_image(),
      std::move(assets),
  };
}

}  // namespace zv::config
