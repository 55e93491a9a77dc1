// Child processes on Windows: CreateProcessW with three pipes and no console window.
#include "platform/child_process.hpp"

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/command_line.hpp"
#include "platform/one_slot_channel.hpp"
#include "platform/windows/windows_api.hpp"

namespace zv::platform {

using windows::ScopedHandle;

// The events' channel, and the process handle that kill() uses (kept open until the last owner
// goes, so its id is never reused under us).
struct ChildState {
  OneSlotChannel<ChildEvent> events;
  std::mutex mutex;  // guards stdin_write
  ScopedHandle process;
  ScopedHandle stdin_write;
  DWORD pid = 0;
};

namespace {

// Takes what the pipe holds now without blocking. False once the pipe is broken (the writer
// closed it) or failed.
bool take_available(const std::shared_ptr<ChildState>& state, HANDLE pipe, ChildEvent::Kind kind, bool& got) {
  char buffer[4096];
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr)) return false;
    got = got || read > 0;
    state->events.send(ChildEvent{kind, std::string(buffer, read), {}});
  }
}

// Runs on the child's reader thread for the child's whole life. It polls instead of blocking in
// ReadFile: a process the child started may inherit the pipes' write ends and keep them open
// after the child has ended, and the exit must still be reported.
void read_child(std::shared_ptr<ChildState> state, ScopedHandle out, ScopedHandle err) {
  bool out_open = true;
  bool err_open = true;
  for (;;) {
    bool got = false;
    if (out_open) out_open = take_available(state, out.get(), ChildEvent::Kind::out, got);
    if (err_open) err_open = take_available(state, err.get(), ChildEvent::Kind::err, got);
    if (!out_open && !err_open) break;
    if (!got && WaitForSingleObject(state->process.get(), 50) == WAIT_OBJECT_0) {
      // Ended: take what is buffered, then stop reading.
      if (out_open) take_available(state, out.get(), ChildEvent::Kind::out, got);
      if (err_open) take_available(state, err.get(), ChildEvent::Kind::err, got);
      break;
    }
  }
  WaitForSingleObject(state->process.get(), INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(state->process.get(), &code);
  state->events.send(ChildEvent{ChildEvent::Kind::exit, {}, ChildExit{static_cast<int>(code), std::nullopt}});
  state->events.close();
}

// Builds the environment block: the inherited one with the extra variables set.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::wstring block;
  wchar_t* inherited = GetEnvironmentStringsW();
  for (const wchar_t* entry = inherited; entry && *entry; entry += wcslen(entry) + 1) {
    std::wstring_view line(entry);
    bool overridden = false;
    for (const auto& [name, value] : extra) {
      std::wstring prefix = windows::to_wide(name) + L"=";
      if (line.size() >= prefix.size() &&
          CompareStringOrdinal(line.data(), static_cast<int>(prefix.size()), prefix.data(),
                               static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL) {
        overridden = true;
      }
    }
    if (!overridden) block.append(line).push_back(L'\0');
  }
  if (inherited) FreeEnvironmentStringsW(inherited);
  for (const auto& [name, value] : extra) {
    block.append(windows::to_wide(name)).append(L"=").append(windows::to_wide(value)).push_back(L'\0');
  }
  block.push_back(L'\0');
  return block;
}

struct Pipe {
  ScopedHandle read;
  ScopedHandle write;
};

Result<Pipe> make_pipe(bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return fail(windows::os_error_message(GetLastError()));
  Pipe pipe{ScopedHandle(read), ScopedHandle(write)};
  // Only the child's end is inherited.
  SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
  return pipe;
}

}  // namespace

ChildEvents::ChildEvents(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
ChildEvents::~ChildEvents() {
  if (state_) state_->events.drop_receiver();
}
ChildEvents::ChildEvents(ChildEvents&&) noexcept = default;
ChildEvents& ChildEvents::operator=(ChildEvents&&) noexcept = default;

std::optional<ChildEvent> ChildEvents::receive() { return state_->events.receive(); }

ChildHandle::ChildHandle(std::shared_ptr<ChildState> state) : state_(std::move(state)) {}
ChildHandle::~ChildHandle() {
  if (!state_) return;
  std::lock_guard lock(state_->mutex);
  state_->stdin_write.reset();
}
ChildHandle::ChildHandle(ChildHandle&&) noexcept = default;
ChildHandle& ChildHandle::operator=(ChildHandle&& other) noexcept {
  if (this != &other) {
    if (state_) {
      std::lock_guard lock(state_->mutex);
      state_->stdin_write.reset();
    }
    state_ = std::move(other.state_);
  }
  return *this;
}

Result<void> ChildHandle::kill() {
  if (!TerminateProcess(state_->process.get(), 1)) {
    DWORD code = GetLastError();
    // A process that has already ended cannot be terminated; that is not a failure of the kill.
    if (WaitForSingleObject(state_->process.get(), 0) != WAIT_OBJECT_0) {
      return fail(windows::os_error_message(code));
    }
  }
  WaitForSingleObject(state_->process.get(), INFINITE);
  return {};
}

int ChildHandle::pid() const { return static_cast<int>(state_->pid); }

Result<SpawnedChild> spawn_child(const ChildCommand& command) {
  auto in = make_pipe(/*child_reads=*/true);
  if (!in) return fail(in.error());
  auto out = make_pipe(false);
  if (!out) return fail(out.error());
  auto err = make_pipe(false);
  if (!err) return fail(err.error());

  std::wstring program = command.program.wstring();
  std::string utf8_line = quote_windows_argument(windows::to_utf8(program), Quoting::when_needed);
  for (const auto& arg : command.args) utf8_line += " " + quote_windows_argument(arg, Quoting::when_needed);
  std::wstring line = windows::to_wide(utf8_line);
  std::wstring environment = environment_block(command.env);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in->read.get();
  startup.hStdOutput = out->write.get();
  startup.hStdError = err->write.get();
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, environment.data(), nullptr,
                      &startup, &info)) {
    return fail(windows::os_error_message(GetLastError()));
  }
  CloseHandle(info.hThread);

  auto state = std::make_shared<ChildState>();
  state->process = ScopedHandle(info.hProcess);
  state->pid = info.dwProcessId;
  state->stdin_write = std::move(in->write);
  // The child's ends belong to the child now; closing ours lets the readers see the end.
  in->read.reset();
  out->write.reset();
  err->write.reset();

  std::thread(read_child, state, std::move(out->read), std::move(err->read)).detach();

  return SpawnedChild{ChildHandle(state), ChildEvents(state)};
}

Result<std::filesystem::path> current_executable() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return fail(windows::os_error_message(GetLastError()));
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zv::platform
