/*
 * Starts child processes with posix_spawn, their standard output and error on pipes that detached
 * reader threads copy into a shared Output: output split into lines that callers can wait for,
 * errors kept as one text. DesktopSession builds a temporary folder with a home and a runtime
 * folder, starts Xvfb on the first display number free of lock and socket files, then a session
 * bus whose first output line is its address. The order matters: the bus is started only once a
 * display is held. The destructor stops the bus, asks Xvfb to end and removes the folder.
 */
#include "desktop_session.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace zv::test {

namespace {

// The pointers point into the strings' own buffers, with a null pointer at the end as posix_spawn
// expects; `items` must outlive the result and stay unresized, which is why the constructor works
// on local copies.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out[2], err[2];
  // Close-on-exec keeps these pipe ends out of every spawned child; the dup2 onto descriptors 1
  // and 2 gives the child copies without that flag.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Standard input comes from /dev/null, so a child that reads input sees end of file at once.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> a = argv, e = env;
  auto ca = c_strings(a), ce = c_strings(e);
  // posix_spawn searches no PATH, so argv[0] must be a full path, and `env` becomes the child's
  // whole environment.
  const int rc = posix_spawn(&pid_, ca[0], &actions, nullptr, ca.data(), ce.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops its write ends; otherwise a reader would never see end of file after the
  // child closes its own.
  close(out[1]);
  close(err[1]);
  if (rc != 0) {
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  // Each reader gets its own copy of the shared_ptr, so the Output lives as long as any reader.
  std::thread(&Process::read_loop, output_, out[0], true).detach();
  std::thread(&Process::read_loop, output_, err[0], false).detach();
}

Process::~Process() {
  if (running()) {
    // After SIGKILL, wait_exit reaps the child so that no zombie stays behind.
    kill(pid_, SIGKILL);
    wait_exit(5s);
  }
}

void Process::read_loop(std::shared_ptr<Output> output, int fd, bool is_stdout) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    std::lock_guard lock(output->mutex);
    if (!is_stdout) {
      output->err.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // Only full lines are published: bytes after the last newline wait in `pending`, and a final
    // line without a newline is never added.
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      output->lines.push_back(pending.substr(0, nl));
      pending.erase(0, nl + 1);
    }
    // Only standard output wakes waiters, since wait_line looks at lines alone.
    output->changed.notify_all();
  }
  close(fd);
}

// Each wake scans all lines from the start, so a line read before the call is still found. An
// empty prefix matches the first line, and when `limit` passes without a match the result stays
// empty.
std::optional<std::string> Process::wait_line(const std::string& prefix, std::chrono::milliseconds limit) {
  std::unique_lock lock(output_->mutex);
  std::optional<std::string> found;
  output_->changed.wait_for(lock, limit, [&] {
    for (const auto& l : output_->lines)
      if (l.starts_with(prefix)) return found = l, true;
    return false;
  });
  return found;
}

std::vector<std::string> Process::lines() {
  std::lock_guard lock(output_->mutex);
  return output_->lines;
}

std::string Process::stderr_text() {
  std::lock_guard lock(output_->mutex);
  return output_->err;
}

// The status is kept once reaped, because waitpid can collect a child only once; a waitpid error
// returns false without any status.
bool Process::running() {
  if (status_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    status_ = status;
    return false;
  }
  return r == 0;
}

// Polls every 10 ms. A process ended by a signal gives nullopt, because WIFEXITED is false for it.
std::optional<int> Process::wait_exit(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
  return WEXITSTATUS(*status_);
}

bool process_alive(int pid) {
  // A zombie counts as ended.
  std::string stat_path = "/proc/" + std::to_string(pid) + "/stat";
  FILE* f = std::fopen(stat_path.c_str(), "r");
  if (!f) return false;
  char buf[512] = {};
  const size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string s(buf, n);
  // The state letter follows ") " after the command name, and that name may itself hold
  // parentheses, hence the last ')': in "12 (a) b) Z 1", the letter two places after the final ')'
  // is Z.
  const auto close_paren = s.rfind(')');
  return close_paren != std::string::npos && close_paren + 2 < s.size() && s[close_paren + 2] != 'Z';
}

std::filesystem::path test_agent_path() {
  char self[4096];
  // readlink adds no terminating null, so one is written after the n bytes it returns.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) throw std::runtime_error("no /proc/self/exe");
  self[n] = '\0';
  return std::filesystem::path(self).parent_path() / "zv_test_agent";
}

DesktopSession::DesktopSession() {
  // mkdtemp replaces the XXXXXX in place and creates the folder.
  char tmpl[] = "/tmp/zv-shell-test.XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
  std::filesystem::create_directories(dir_ / "home");
  std::filesystem::create_directories(dir_ / "run");
  // Mode 0700, only the owner may enter, which the XDG rules demand of XDG_RUNTIME_DIR.
  std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir_ / "home", std::filesystem::perms::owner_all);

  const std::vector<std::string> base{"PATH=/usr/bin:/bin", "HOME=" + (dir_ / "home").string()};
  // The first number that no X server holds, as the lock and socket files tell: Xvfb's own
  // choice (-displayfd) looks only at the abstract sockets, which a network namespace has apart,
  // and would replace another server's socket file where the socket folder is shared. Xvfb takes
  // the lock itself, so one that lost the number to another server meanwhile ends, and the next
  // number is tried.
  for (int number = 0; number < 1000 && !xvfb_; ++number) {
    const std::string name = std::to_string(number);
    const std::filesystem::path socket = "/tmp/.X11-unix/X" + name;
    if (std::filesystem::exists("/tmp/.X" + name + "-lock") || std::filesystem::exists(socket)) continue;
    auto server = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/Xvfb", ":" + name, "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
        base);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits until the socket appears, the server ends, or 10 seconds pass.
    while (server->running() && !std::filesystem::exists(socket) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    // A server that ended lost the number or failed, so the next number is tried.
    if (!server->running()) continue;
    if (!std::filesystem::exists(socket)) {
      throw std::runtime_error("Xvfb :" + name + " did not start: " + server->stderr_text());
    }
    xvfb_ = std::move(server);
    display_ = ":" + name;
  }
  if (!xvfb_) throw std::runtime_error("no free X display number");
  // Its socket in our folder: the default address leaves a file in /tmp that a killed daemon never removes.
  bus_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address=1",
                               "--address=unix:path=" + (dir_ / "bus").string()},
      base);
  // With --print-address=1 the daemon writes its address as one line on descriptor 1; the empty
  // prefix takes that first line.
  auto address = bus_->wait_line("", 10s);
  if (!address) throw std::runtime_error("no session bus: " + bus_->stderr_text());
  bus_address_ = *address;
}

DesktopSession::~DesktopSession() {
  // Resetting runs Process's destructor, which kills the bus daemon.
  bus_.reset();
  // Asked to end, Xvfb removes its lock and socket files; a killed one leaves them.
  if (xvfb_ && xvfb_->running()) {
    ::kill(xvfb_->pid(), SIGTERM);
    (void)xvfb_->wait_exit(5s);
  }
  xvfb_.reset();
  // The error code keeps remove_all from throwing inside a destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> DesktopSession::env(bool with_bus) const {
  return {"PATH=/usr/bin:/bin",
          "HOME=" + (dir_ / "home").string(),
          "XDG_RUNTIME_DIR=" + (dir_ / "run").string(),
          "DISPLAY=" + display_,
          "DBUS_SESSION_BUS_ADDRESS=" + (with_bus ? bus_address_ : "unix:path=" + (dir_ / "no-bus").string()),
          "GTK_USE_PORTAL=0",
          "NO_AT_BRIDGE=1",
          "LANG=C.UTF-8"};
}

std::unique_ptr<Process> DesktopSession::start_agent(const std::vector<std::string>& args, bool with_bus) const {
  std::vector<std::string> argv{test_agent_path().string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return std::make_unique<Process>(argv, env(with_bus));
}

}  // namespace zv::test
