// Known folders for tests: fixed paths, any of which can be made unresolvable.
#pragma once

#include <filesystem>
#include <map>

#include "platform/known_folders.hpp"

namespace zv::platform {

class FakeKnownFolders final : public KnownFolders {
 public:
  // Each folder under base: "roaming", "local", "home"; the folders are not created.
  explicit FakeKnownFolders(const std::filesystem::path& base);

  Result<std::filesystem::path> resolve(KnownFolder folder) const override;

  void set(KnownFolder folder, std::filesystem::path path);
  void make_unresolvable(KnownFolder folder);

 private:
  std::map<KnownFolder, std::filesystem::path> paths_;  // absent: unresolvable
};

}  // namespace zv::platform
