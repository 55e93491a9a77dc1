/*
 * One path per folder in a map: resolve fails when the folder has no entry, so make_unresolvable
 * just erases it and set adds or replaces it.
 */
#include "platform/fake/known_folders.hpp"

namespace zv::platform {

FakeKnownFolders::FakeKnownFolders(const std::filesystem::path& base) {
  paths_[KnownFolder::roaming_data] = base / "roaming";
  paths_[KnownFolder::local_data] = base / "local";
  paths_[KnownFolder::home] = base / "home";
}

Result<std::filesystem::path> FakeKnownFolders::resolve(KnownFolder folder) const {
  auto it = paths_.find(folder);
  if (it == paths_.end()) return fail("the folder cannot be resolved");
  return it->second;
}

void FakeKnownFolders::set(KnownFolder folder, std::filesystem::path path) { paths_[folder] = std::move(path); }

void FakeKnownFolders::make_unresolvable(KnownFolder folder) { paths_.erase(folder); }

}  // namespace zv::platform
