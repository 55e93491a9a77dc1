// Linux: processes found through /proc and held by a pidfd, so a signal never reaches a process
// that reused the pid.
#include "platform/found_process.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include "platform/linux/proc_file.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/system_error.hpp"

namespace zv::platform {

struct FoundProcessState {
  pid_t pid = -1;
  UniqueFd pidfd;  // empty on kernels before 5.3: kill(2) is used then
};

namespace {

std::string proc_path(pid_t pid, const char* entry) { return "/proc/" + std::to_string(pid) + "/" + entry; }

// Empty for a process that ended meanwhile.
std::vector<std::string> arguments_of(pid_t pid) {
  const std::string text = read_proc_file(proc_path(pid, "cmdline")).value_or("");
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

// The executable's path; "" for a zombie, a kernel thread or a process we may not look into.
std::filesystem::path executable_of(pid_t pid) {
  std::error_code ec;
  std::string target = std::filesystem::read_symlink(proc_path(pid, "exe"), ec).string();
  if (ec) return {};
  // A program replaced on disk (a package upgrade) while it runs.
  constexpr std::string_view deleted = " (deleted)";
  if (target.ends_with(deleted)) target.resize(target.size() - deleted.size());
  return target;
}

bool owned_by_us(pid_t pid) {
  struct stat info {};
  return ::stat(proc_path(pid, "").c_str(), &info) == 0 && info.st_uid == ::geteuid();
}

bool matches(pid_t pid, const std::filesystem::path& program, const ProcessMatch& match) {
  if (!owned_by_us(pid) || executable_of(pid) != program) return false;
  auto args = arguments_of(pid);
  for (std::size_t i = 1; i + 1 < args.size(); ++i) {
    if (args[i] == match.option && args[i + 1] == match.value) return true;
  }
  return false;
}

int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

}  // namespace

bool FoundProcess::has_ended() const {
  if (!state_) return true;
  if (state_->pidfd) {
    pollfd p{state_->pidfd.get(), POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
  }
  // Without a pidfd a zombie still counts as running until its parent reaps it.
  return ::kill(state_->pid, 0) != 0 && errno == ESRCH;
}

Result<void> FoundProcess::end(std::chrono::milliseconds limit) {
  if (!state_ || has_ended()) return {};
  int rc = -1;
#ifdef SYS_pidfd_send_signal
  if (state_->pidfd) rc = static_cast<int>(::syscall(SYS_pidfd_send_signal, state_->pidfd.get(), SIGKILL, nullptr, 0));
#endif
  if (!state_->pidfd) rc = ::kill(state_->pid, SIGKILL);
  if (rc != 0 && errno != ESRCH) return fail(last_system_error_text());
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!has_ended()) {
    if (std::chrono::steady_clock::now() >= deadline) return fail("process " + std::to_string(pid()) + " did not end");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return {};
}

Result<std::vector<FoundProcess>> find_processes(const ProcessMatch& match) {
  std::error_code ec;
  const std::filesystem::path program = std::filesystem::canonical(match.program, ec);
  if (ec) return std::vector<FoundProcess>{};
  std::vector<FoundProcess> found;
  std::filesystem::directory_iterator entries("/proc", ec);
  if (ec) return fail(system_error_text(ec));
  const pid_t self = ::getpid();
  for (const auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid == self || !matches(pid, program, match)) continue;
    auto state = std::make_shared<FoundProcessState>();
    state->pid = pid;
    state->pidfd = UniqueFd(open_pidfd(pid));
    // Looked at again through the pidfd's process: the pid may have changed hands meanwhile.
    if (state->pidfd && !matches(pid, program, match)) continue;
    if (!state->pidfd && errno == ESRCH) continue;
    found.emplace_back(static_cast<int>(state->pid), std::move(state));
  }
  return found;
}

}  // namespace zv::platform
