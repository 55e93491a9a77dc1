// Runs a command confined as a build chroot or a default container confines it, so the test
// session's choices for those places are tested on any machine:
//   confine mount -- COMMAND...   no new mount namespace (unshare and clone with CLONE_NEWNS)
//   confine every -- COMMAND...   no new namespace of any kind, and no setns
// Both refuse with EPERM, as the filters of container runtimes do, and answer clone3 with ENOSYS:
// its flags lie in memory where a filter cannot read them, and the C library then falls back to
// clone. The filter holds for the command and everything it starts.
#include <seccomp.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

struct FilterDeleter {
  void operator()(void* filter) const { seccomp_release(filter); }
};

constexpr unsigned long every_new_namespace = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                              CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWTIME;

// One rule per flag: the filter's masked comparison tests equality, so "any of them" is one rule each.
int refuse_flags(scmp_filter_ctx filter, int syscall, unsigned long flags) {
  for (unsigned long bit = 1; bit != 0; bit <<= 1) {
    if ((flags & bit) == 0) continue;
    if (int error = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), syscall, 1, SCMP_A0(SCMP_CMP_MASKED_EQ, bit, bit));
        error != 0) {
      return error;
    }
  }
  return 0;
}

int usage() {
  std::fputs("usage: confine mount|every -- COMMAND [ARGS...]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || std::string_view(argv[2]) != "--") return usage();
  const std::string_view place = argv[1];
  if (place != "mount" && place != "every") return usage();
  const unsigned long refused = place == "mount" ? static_cast<unsigned long>(CLONE_NEWNS) : every_new_namespace;

  std::unique_ptr<void, FilterDeleter> filter(seccomp_init(SCMP_ACT_ALLOW));
  if (!filter) {
    std::fputs("confine: the filter could not be made\n", stderr);
    return 1;
  }
  int error = refuse_flags(filter.get(), SCMP_SYS(unshare), refused);
  if (error == 0) error = refuse_flags(filter.get(), SCMP_SYS(clone), refused);
  if (error == 0) error = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(ENOSYS), SCMP_SYS(clone3), 0);
  if (error == 0 && place == "every") error = seccomp_rule_add(filter.get(), SCMP_ACT_ERRNO(EPERM), SCMP_SYS(setns), 0);
  if (error == 0) error = seccomp_load(filter.get());
  if (error != 0) {
    std::fprintf(stderr, "confine: the filter could not be set: %s\n", std::strerror(-error));
    return 1;
  }
  execvp(argv[3], argv + 3);
  std::fprintf(stderr, "confine: %s: %s\n", argv[3], std::strerror(errno));
  return 127;
}
