// Runs a piece of a test in a forked child of the test under rules the kernel enforces: umask 0,
// and on request no creation with a mode wider than the owner's, or a cap on file sizes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace zv::updater::test {

struct ChildRules {
  // mkdir and open(O_CREAT) with any group or other bit in their mode fail with EPERM, so a
  // folder or file that was ever created wider than its owner's cannot be made at all.
  bool refuse_wide_creation = false;
  // A write that would take a file beyond this many bytes fails with EFBIG (0: no cap).
  std::size_t max_file_size = 0;
};

// True when this processor's system calls can be watched for the rule above.
bool can_refuse_wide_creation();

// What `body` returns in the child ("" for success), or how the child ended when it did not say.
std::string in_restricted_child(const ChildRules& rules, const std::function<std::string()>& body);

}  // namespace zv::updater::test
