// Child processes on Linux: posix_spawn with three pipes, one reader thread per child that
// drains both outputs into the event channel, then reaps the child.
#include "platform/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "platform/one_slot_channel.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/system_error.hpp"

extern char** environ;

namespace zv::platform {
namespace {


struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail(system_error_text(errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
};

// The inherited environment with `extra` added; a name in `extra` replaces the inherited one.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::unordered_set<std::string_view> replaced;
  for (const auto& [name, value] : extra) replaced.insert(name);
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view line(*entry);
    std::string_view name = line.substr(0, line.find('='));
    if (!replaced.contains(name)) out.emplace_back(line);
  }
  for (const auto& [name, value] : extra) out.push_back(name + "=" + value);
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

UniqueFd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return UniqueFd(static_cast<int>(fd));
  }
#else
  (void)pid;
#endif
  return UniqueFd();  // kernels before 5.3: the reader polls and kill uses kill(2) under the lock
}

}  // namespace

struct ChildState {
  pid_t pid = -1;
  UniqueFd pidfd;  // empty on old kernels
  OneSlotChannel<ChildEvent> channel;

  std::mutex mutex;  // guards stdin and reaped; reaping happens under it
  UniqueFd stdin_fd;
  bool reaped = false;

  void close_stdin() {
    std::lock_guard lock(mutex);
    stdin_fd.reset();
  }

  // Whether the process has ended (it may not be reaped yet).
  bool has_exited() {
    if (pidfd) {
      pollfd p{pidfd.get(), POLLIN, 0};
      return ::poll(&p, 1, 0) > 0;
    }
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
    return info.si_pid == pid;
  }
};

namespace {

constexpr std::size_t chunk_size = 64 * 1024;

// Runs on the child's reader thread for the child's whole life.
void read_child(std::shared_ptr<ChildState> state, UniqueFd out, UniqueFd err) {
  std::string buffer(chunk_size, '\0');
  auto emit = [&](ChildEvent event) { state->channel.send(std::move(event)); };
  // One read from a pipe that poll found ready; the pipe is closed at its end or on an error.
  auto read_once = [&](UniqueFd& fd, ChildEvent::Kind kind) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n > 0) {
      emit(ChildEvent{kind, std::string(buffer.data(), static_cast<std::size_t>(n)), {}});
      return;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n < 0) emit(ChildEvent{ChildEvent::Kind::error, system_error_text(errno), {}});
    fd.reset();
  };

  bool exited = false;
  while ((out || err) && !exited) {
    pollfd fds[3];
    nfds_t count = 0;
    int out_at = -1, err_at = -1, pid_at = -1;
    if (out) {
      out_at = static_cast<int>(count);
      fds[count++] = {out.get(), POLLIN, 0};
    }
    if (err) {
      err_at = static_cast<int>(count);
      fds[count++] = {err.get(), POLLIN, 0};
    }
    if (state->pidfd) {
      pid_at = static_cast<int>(count);
      fds[count++] = {state->pidfd.get(), POLLIN, 0};
    }
    int ready = ::poll(fds, count, state->pidfd ? -1 : 200);
    if (ready < 0) {
      if (errno == EINTR) continue;
      emit(ChildEvent{ChildEvent::Kind::error, system_error_text(errno), {}});
      break;
    }
    if (out_at >= 0 && fds[out_at].revents) read_once(out, ChildEvent::Kind::out);
    if (err_at >= 0 && fds[err_at].revents) read_once(err, ChildEvent::Kind::err);
    exited = pid_at >= 0 ? (fds[pid_at].revents != 0) : state->has_exited();
  }

  // The child has ended while its pipes are still open (a descendant may hold them): take
  // what is buffered now, without waiting for more.
  for (auto [fd, kind] : {std::pair{&out, ChildEvent::Kind::out}, std::pair{&err, ChildEvent::Kind::err}}) {
    if (!*fd) continue;
    ::fcntl(fd->get(), F_SETFL, ::fcntl(fd->get(), F_GETFL) | O_NONBLOCK);
    std::size_t taken = 0;
    while (taken < 16 * chunk_size) {
      ssize_t n = ::read(fd->get(), buffer.data(), buffer.size());
      if (n <= 0) break;
      taken += static_cast<std::size_t>(n);
      emit(ChildEvent{kind, std::string(buffer.data(), static_cast<std::size_t>(n)), {}});
    }
    fd->reset();
  }

  // Wait for the end without reaping, then reap under the lock, so kill() never signals a
  // pid that the system may already have given to another process.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(state->pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  ChildExit exit;
  {
    std::lock_guard lock(state->mutex);
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(state->pid, &status, 0);
    } while (got < 0 && errno == EINTR);
    state->reaped = true;
    if (got == state->pid) {
      if (WIFEXITED(status)) exit.code = WEXITSTATUS(status);
      if (WIFSIGNALED(status)) exit.signal = WTERMSIG(status);
    }
  }
  emit(ChildEvent{ChildEvent::Kind::exit, {}, exit});
  state->channel.close();
}

}  // namespace

ChildEvents::ChildEvents(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}

ChildEvents::~ChildEvents() {
  if (state_) state_->channel.drop_receiver();
}

ChildEvents::ChildEvents(ChildEvents&&) noexcept = default;

ChildEvents& ChildEvents::operator=(ChildEvents&& other) noexcept {
  if (this != &other) {
    if (state_) state_->channel.drop_receiver();
    state_ = std::move(other.state_);
  }
  return *this;
}

std::optional<ChildEvent> ChildEvents::receive() {
  if (!state_) return std::nullopt;
  return state_->channel.receive();
}

ChildHandle::ChildHandle(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}

ChildHandle::~ChildHandle() {
  if (state_) state_->close_stdin();
}

ChildHandle::ChildHandle(ChildHandle&&) noexcept = default;

ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
  if (this != &other) {
    if (state_) state_->close_stdin();
    state_ = std::move(other.state_);
  }
  return *this;
}

Result<void> ChildHandle::kill() {
  if (!state_) return {};
  {
    std::lock_guard lock(state_->mutex);
    if (state_->reaped) return {};
    int rc = -1;
#ifdef SYS_pidfd_send_signal
    if (state_->pidfd) {
      rc = static_cast<int>(::syscall(SYS_pidfd_send_signal, state_->pidfd.get(), SIGKILL, nullptr, 0));
    }
#endif
    if (!state_->pidfd) rc = ::kill(state_->pid, SIGKILL);
    // ESRCH: it has ended on its own already.
    if (rc != 0 && errno != ESRCH) return fail(system_error_text(errno));
  }
  // SIGKILL is delivered asynchronously; wait until the process is really gone, so that its
  // ports and locks are free when kill() returns.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!state_->has_exited() && std::chrono::steady_clock::now() < deadline) {
    if (state_->pidfd) {
      pollfd p{state_->pidfd.get(), POLLIN, 0};
      ::poll(&p, 1, 100);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return {};
}

int ChildHandle::pid() const { return state_ ? static_cast<int>(state_->pid) : -1; }

Result<SpawnedChild> spawn_child(const ChildCommand& command) {
  auto in = make_pipe();
  if (!in) return fail(in.error());
  Pipe out, err;
  if (!command.outlives_parent) {
    auto out_pipe = make_pipe();
    if (!out_pipe) return fail(out_pipe.error());
    auto err_pipe = make_pipe();
    if (!err_pipe) return fail(err_pipe.error());
    out = std::move(*out_pipe);
    err = std::move(*err_pipe);
  }

  SpawnActions actions;
  posix_spawn_file_actions_adddup2(&actions.actions, in->read.get(), STDIN_FILENO);
  if (command.outlives_parent) {
    posix_spawn_file_actions_addopen(&actions.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions.actions, out.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, err.write.get(), STDERR_FILENO);
  }
  // Descriptors that other code opened without close-on-exec stay with us.
  posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);

  // The child starts with no blocked and no ignored signal, whatever this process set.
  SpawnAttr attr;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setsigdefault(&attr.attr, &all);
  posix_spawnattr_setflags(&attr.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(command.program.string());
  argv_texts.insert(argv_texts.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_texts = child_environment(command.env);
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<char*> envp = pointers(env_texts);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv_texts[0].c_str(), &actions.actions, &attr.attr, argv.data(), envp.data());
  if (rc != 0) return fail(system_error_text(rc));
  in->read.reset();
  out.write.reset();
  err.write.reset();

  auto state = std::make_shared<ChildState>();
  state->pid = pid;
  state->pidfd = open_pidfd(pid);
  state->stdin_fd = std::move(in->write);

  try {
    std::thread(read_child, state, std::move(out.read), std::move(err.read)).detach();
  } catch (const std::system_error& e) {
    // Without a reader nobody would reap it.
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(system_error_text(e.code().value()));
  }
  return SpawnedChild{ChildHandle(state), ChildEvents(state)};
}

Result<std::filesystem::path> current_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(system_error_text(error.value()));
  return path;
}

}  // namespace zv::platform
