/*
 * Builds the ordered list of manifest keys for a platform, the most specific
 * "<os>-<arch>-<installer>" key first when an installer kind is given and then the plain
 * "<os>-<arch>" fallback. The current build fixes its own os, arch and installer at compile time.
 */
#include "updater/platform_keys.hpp"

namespace zv::updater {

std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::optional<std::string_view> installer) {
  std::string base = std::string(os) + "-" + std::string(arch);
  std::vector<std::string> keys;
  // For example ("windows", "x86_64", "nsis") gives {"windows-x86_64-nsis", "windows-x86_64"}.
  if (installer) keys.push_back(base + "-" + std::string(*installer));
  keys.push_back(base);
  return keys;
}

std::vector<std::string> current_platform_keys() {
#if defined(__x86_64__) || defined(_M_X64)
  constexpr std::string_view arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  constexpr std::string_view arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  constexpr std::string_view arch = "i686";
#else
  // An architecture not listed here still yields keys, such as "linux-unknown", rather than
  // failing.
  constexpr std::string_view arch = "unknown";
#endif
#if defined(_WIN32)
  return platform_keys("windows", arch, "nsis");
#else
  return platform_keys("linux", arch, std::nullopt);
#endif
}

}  // namespace zv::updater
