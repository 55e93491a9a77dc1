// Only OS-independent code here.
#include "platform/relative_steps.hpp"

namespace zv::platform {

Result<std::vector<std::filesystem::path>> relative_steps(const std::filesystem::path& relative) {
  auto refused = [&] { return fail("the path `" + relative.string() + "` does not lead down from the folder"); };
  // A root name or root directory is refused before any step is taken, so "/a" and "C:a" both
  // fail.
  if (relative.has_root_name() || relative.has_root_directory()) return refused();
  std::vector<std::filesystem::path> steps;
  for (const auto& step : relative) {
    // A trailing separator yields an empty element, so "a/" and "./a/." both give the single step
    // "a".
    if (step.empty() || step == ".") continue;
    if (step == "..") return refused();
    steps.push_back(step);
  }
  if (steps.empty()) return refused();
  return steps;
}

}  // namespace zv::platform
