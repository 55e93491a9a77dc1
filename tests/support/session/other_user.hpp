// Whether a test can start a process as another user (setpriv --reuid): only root can, and in a
// user namespace that maps this user to root alone (the test session's, when run without root)
// no other user exists to become.
#pragma once

#include <unistd.h>

#include <fstream>
#include <sys/types.h>

namespace zv::test {

// Whether `uid` is one of the user ids this process's user namespace maps.
inline bool uid_mapped(uid_t uid) {
  std::ifstream map("/proc/self/uid_map");
  unsigned long inside = 0, outside = 0, count = 0;
  while (map >> inside >> outside >> count) {
    if (uid >= inside && uid - inside < count) return true;
  }
  return false;
}

// Whether this process can start another as `uid` (nobody by default).
inline bool other_user_available(uid_t uid = 65534) { return ::geteuid() == 0 && uid_mapped(uid); }

}  // namespace zv::test
