// Known folders on Linux, by the XDG base-directory rules.
#include "platform/known_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zv::platform {

namespace {

// HOME wins when set and non-empty; otherwise the password database's entry for the real user id
// supplies the folder.
Result<std::filesystem::path> home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf returns -1 when it names no limit, so 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return std::filesystem::path(found->pw_dir);
  }
  return fail("the home folder cannot be resolved");
}

// An XDG variable counts only when it holds an absolute path.
Result<std::filesystem::path> xdg_folder(const char* variable, const char* below_home) {
  // A relative or empty value is ignored: with XDG_CONFIG_HOME unset and HOME=/home/a,
  // roaming_data resolves to /home/a/.config.
  if (const char* value = std::getenv(variable); value && *value == '/') return std::filesystem::path(value);
  auto home = home_folder();
  if (!home) return home;
  return *home / below_home;
}

class XdgKnownFolders final : public KnownFolders {
 public:
  Result<std::filesystem::path> resolve(KnownFolder folder) const override {
    switch (folder) {
      case KnownFolder::roaming_data: return xdg_folder("XDG_CONFIG_HOME", ".config");
      case KnownFolder::local_data: return xdg_folder("XDG_DATA_HOME", ".local/share");
      case KnownFolder::home: return home_folder();
    }
    // Reached only by a value outside the three listed cases.
    return fail("unknown folder");
  }
};

}  // namespace

// Each call gives a new resolver; it reads the environment at every resolve, not once.
std::unique_ptr<KnownFolders> system_known_folders() { return std::make_unique<XdgKnownFolders>(); }

}  // namespace zv::platform
