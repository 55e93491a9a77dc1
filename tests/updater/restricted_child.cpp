/*
 * Runs a test body in a forked child under limits and hands its result back as text. In the child,
 * apply sets the umask to zero, can cap file size, and can install a seccomp filter built by
 * refuse_wide. The parent collects whatever the child writes to a pipe. An empty answer from the
 * body means success; the child sends it as "ok" so that an empty pipe still signals a child that
 * ended without writing.
 */
#include "updater/restricted_child.hpp"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <vector>

namespace zv::updater::test {
namespace {

#if defined(__x86_64__)
constexpr unsigned native_arch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned native_arch = AUDIT_ARCH_AARCH64;
#else
// Zero marks a processor with no filter, and can_refuse_wide_creation reports that.
constexpr unsigned native_arch = 0;
#endif

constexpr unsigned argument(int index) {
  return static_cast<unsigned>(offsetof(struct seccomp_data, args) + index * sizeof(__u64));  // low half
}

// One system call: when its number is `nr` (and, with `flags_arg`, O_CREAT is among its flags),
// a mode argument with group or other bits fails with EPERM.
void refuse_wide(std::vector<sock_filter>& program, unsigned nr, int mode_arg, int flags_arg) {
  // checks is the number of instructions after the number test: 4 without a flags argument, 7 with
  // one. A call with a different number therefore jumps straight to the next call's block.
  const unsigned char checks = flags_arg >= 0 ? 7 : 4;
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, nr, 0, checks));
  if (flags_arg >= 0) {
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(flags_arg)));
    // With O_CREAT set, the jump skips the allow and goes to the mode check; without it the call
    // creates nothing and is allowed.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_CREAT, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argument(mode_arg)));
  // 077 holds every group and other permission bit. Any of them set falls through to EPERM; none
  // set skips to the allow.
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, 077, 0, 1));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
}

std::string install_wide_creation_filter() {
  std::vector<sock_filter> program;
  program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
  // A call made under any other architecture fails with EPERM, because its numbers would name
  // different calls.
  program.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, native_arch, 1, 0));
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM));
#ifdef __NR_mkdir
  // Argument positions follow each call's signature: the mode is second for mkdir and creat, third
  // for open and mkdirat, and fourth for openat, whose flags are third.
  refuse_wide(program, __NR_mkdir, 1, -1);
#endif
#ifdef __NR_creat
  refuse_wide(program, __NR_creat, 1, -1);
#endif
#ifdef __NR_open
  refuse_wide(program, __NR_open, 2, 1);
#endif
  refuse_wide(program, __NR_mkdirat, 2, -1);
  refuse_wide(program, __NR_openat, 3, 2);
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  // An unprivileged process may not install a seccomp filter without no_new_privs.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return std::string("no_new_privs: ") + std::strerror(errno);
  if (::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) != 0) {
    return std::string("seccomp: ") + std::strerror(errno);
  }
  return "";
}

// The umask goes to zero for every child, so files get exactly the modes the code under test
// requests. Ignoring SIGXFSZ turns a write past the cap into an error instead of killing the
// child.
std::string apply(const ChildRules& rules) {
  ::umask(0);
  if (rules.max_file_size != 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the cap then fails with EFBIG instead
    rlimit limit{rules.max_file_size, rules.max_file_size};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("setrlimit: ") + std::strerror(errno);
  }
  if (rules.refuse_wide_creation) return install_wide_creation_filter();
  return "";
}

}  // namespace

bool can_refuse_wide_creation() { return native_arch != 0; }

std::string in_restricted_child(const ChildRules& rules, const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe(ends) != 0) return std::string("pipe: ") + std::strerror(errno);
  pid_t pid = ::fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    ::close(ends[0]);
    std::string said = apply(rules);
    // The body runs only if every rule took effect; otherwise the rule's error becomes the answer.
    if (said.empty()) said = body();
    if (said.empty()) said = "ok";
    // If this write fails, the parent sees an empty pipe and reports the no-word message. _exit
    // then ends the child without running exit handlers inherited from the test process.
    [[maybe_unused]] auto n = ::write(ends[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(ends[1]);
  // The parent's write end was closed just before, so read returns 0 once the child's end closes.
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(ends[0]);
  int status = 0;
  // Reaps the child and retries on EINTR; status is used only in the no-word message.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (said == "ok") return "";
  if (said.empty()) return "the child ended without a word (status " + std::to_string(status) + ")";
  return said;
}

}  // namespace zv::updater::test
