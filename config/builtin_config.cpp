// The application record: constants of this build.
#include "config/builtin_config.hpp"

#include <cstdint>
#include <limits>

#include "base/version.hpp"
#include "config/icons.hpp"

namespace zv::config {

Result<SemVer> parse_semver(const std::string& text) {
  // The record carries three numbers only: no pre-release or build part, nothing beyond an int.
  auto parsed = parse_version(text);
  // The limit is widened to u64 so the parsed numbers compare without narrowing: "2147483648.0.0"
  // parses as a version but fails here because its major is above the int range.
  constexpr auto int_max = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  // A pre-release or build part fails even when parse_version accepts it, so "1.2.3-rc.1" gives
  // "invalid version: 1.2.3-rc.1", with the whole input in the text.
  if (!parsed || !parsed->pre.empty() || !parsed->build.empty() || parsed->major > int_max ||
      parsed->minor > int_max || parsed->patch > int_max)
    return fail("invalid version: " + text);
  return SemVer{static_cast<int>(parsed->major), static_cast<int>(parsed->minor), static_cast<int>(parsed->patch)};
}

Result<BuiltInConfig> build_builtin_config(PageAssets assets) {
  // The build's version text is kept as written in product_version, while package.version holds
  // its three numbers; if the text does not parse, the whole record fails with parse_semver's
  // error.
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
  // The values follow BuiltInConfig's field order, so the bare true is global_bridge; the policy
  // here is the base one, and compose_csp adds each page's hash sources to it when the page is
  // sent.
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
