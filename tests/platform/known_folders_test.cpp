/*
 * Tests how known folders resolve. The system folders follow XDG_CONFIG_HOME and XDG_DATA_HOME
 * only when they are absolute; otherwise they use .config and .local/share under home, which comes
 * from HOME or else the password database. The fake folders sit under a base and can be made to
 * fail for one folder. ScopedEnv restores each variable it changes, so no test leaves the
 * environment altered.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/fake/known_folders.hpp"
#include "platform/known_folders.hpp"

namespace zv::platform {
namespace {

// Sets or unsets one variable for the scope of a test.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // Remembers the previous value, so a variable that was unset before is unset again afterwards.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SystemKnownFolders, FollowTheXdgRules) {
  struct Row {
    const char* name;
    std::optional<std::string> xdg_config, xdg_data;
    const char* roaming;
    const char* local;
  };
  // Empty and relative values are both ignored, falling back to the defaults under HOME.
  const Row rows[] = {
      {"unset", std::nullopt, std::nullopt, "/h/zo/.config", "/h/zo/.local/share"},
      {"absolute", "/x/conf", "/x/data", "/x/conf", "/x/data"},
      {"empty", "", "", "/h/zo/.config", "/h/zo/.local/share"},
      {"relative_ignored", "conf", "data", "/h/zo/.config", "/h/zo/.local/share"},
  };
  ScopedEnv home("HOME", "/h/zo");
  // Made once, before the rows set their variables, so each resolve must read the environment when
  // called.
  auto folders = system_known_folders();
  for (const Row& row : rows) {
    // Scoped to the loop body, so each row's values are undone before the next row.
    ScopedEnv config("XDG_CONFIG_HOME", row.xdg_config);
    ScopedEnv data("XDG_DATA_HOME", row.xdg_data);
    EXPECT_EQ(folders->resolve(KnownFolder::roaming_data).value(), row.roaming) << row.name;
    EXPECT_EQ(folders->resolve(KnownFolder::local_data).value(), row.local) << row.name;
    EXPECT_EQ(folders->resolve(KnownFolder::home).value(), "/h/zo") << row.name;
  }
}

TEST(SystemKnownFolders, HomeFallsBackToThePasswordDatabase) {
  // With HOME unset, home must come from the password database, and roaming_data must follow it as
  // home/.config.
  ScopedEnv home("HOME", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  auto folders = system_known_folders();
  auto resolved = folders->resolve(KnownFolder::home);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_TRUE(resolved->is_absolute());
  EXPECT_EQ(folders->resolve(KnownFolder::roaming_data).value(), *resolved / ".config");
}

TEST(FakeKnownFolders, CanLoseOneFolder) {
  FakeKnownFolders folders("/base");
  EXPECT_EQ(folders.resolve(KnownFolder::roaming_data).value(), "/base/roaming");
  // Only local_data fails; home still resolves.
  folders.make_unresolvable(KnownFolder::local_data);
  EXPECT_FALSE(folders.resolve(KnownFolder::local_data));
  EXPECT_TRUE(folders.resolve(KnownFolder::home));
}

}  // namespace
}  // namespace zv::platform
