// Windows: processes found in a process snapshot, checked by their token's user, their image
// path and their command line, and held by a process handle so the pid cannot change hands.
#include "platform/found_process.hpp"

#include "platform/windows/windows_api.hpp"

#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <vector>

namespace zv::platform {

// Keeping the handle opened during the search keeps the pid bound to that same process for as long
// as any owner holds this state.
struct FoundProcessState {
  DWORD pid = 0;
  windows::ScopedHandle process;
};

namespace {

// The user of a token, copied out of its TOKEN_USER record.
std::vector<BYTE> token_user(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  windows::ScopedHandle token(raw);
  DWORD size = 0;
  // This first call only learns the needed size; it is expected to fail, and a size of 0 means the
  // token could not be read.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  return buffer;
}

bool same_user(const std::vector<BYTE>& a, const std::vector<BYTE>& b) {
  // An unreadable token yields an empty record, so that process never counts as the same user and
  // is skipped.
  if (a.empty() || b.empty()) return false;
  return EqualSid(reinterpret_cast<const TOKEN_USER*>(a.data())->User.Sid,
                  reinterpret_cast<const TOKEN_USER*>(b.data())->User.Sid) != FALSE;
}

std::wstring image_path(HANDLE process) {
  // 32768 wide characters are offered, and size goes in as the capacity and comes back as the
  // length without the terminator.
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return {};
  path.resize(size);
  return path;
}

bool same_path(const std::wstring& a, const std::wstring& b) {
  // The comparison is ordinal and ignores case; it does not treat "/" and "\" as the same or
  // expand short names.
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// Another process's command line, read from its process parameters.
std::wstring command_line_of(HANDLE process) {
  using QueryInformation = NTSTATUS(NTAPI*)(HANDLE, PROCESSINFOCLASS, PVOID, ULONG, PULONG);
  // The function is looked up once, at the first call; if it cannot be found, every command line
  // comes back empty and no process matches.
  static const auto query = reinterpret_cast<QueryInformation>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
  if (!query) return {};
  PROCESS_BASIC_INFORMATION basic{};
  if (query(process, ProcessBasicInformation, &basic, sizeof basic, nullptr) != 0 || !basic.PebBaseAddress) return {};
  PEB peb{};
  if (!ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof peb, nullptr)) return {};
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof parameters, nullptr)) return {};
  // Length counts bytes, so it is divided by the size of a wide character; the three reads go
  // through the other process's memory in turn, and any failure gives an empty line.
  std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
  if (text.empty()) return {};
  if (!ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(), parameters.CommandLine.Length, nullptr)) {
    return {};
  }
  return text;
}

bool has_option_value(const std::wstring& command_line, const std::wstring& option, const std::wstring& value) {
  int count = 0;
  LPWSTR* args = CommandLineToArgvW(command_line.c_str(), &count);
  if (!args) return false;
  bool found = false;
  // Argument 0, the program, is skipped; the option must be a whole argument compared exactly,
  // followed by the value compared as a path. For option "--data", "prog --data C:\X" matches
  // value "c:\x", but "--data=C:\X" does not.
  for (int i = 1; i + 1 < count && !found; ++i) found = option == args[i] && same_path(value, args[i + 1]);
  LocalFree(args);
  return found;
}

}  // namespace

bool FoundProcess::has_ended() const {
  // A FoundProcess without state counts as ended.
  return !state_ || WaitForSingleObject(state_->process.get(), 0) == WAIT_OBJECT_0;
}

Result<void> FoundProcess::end(std::chrono::milliseconds limit) {
  if (has_ended()) return {};
  // Terminating an already ended process fails; when has_ended() then holds, that failure is not
  // reported.
  if (!TerminateProcess(state_->process.get(), 1) && !has_ended()) return fail(windows::os_error_message(GetLastError()));
  // The wait runs for up to `limit`; a process still running after it is reported by pid.
  if (WaitForSingleObject(state_->process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
    return fail("process " + std::to_string(pid()) + " did not end");
  }
  return {};
}

Result<std::vector<FoundProcess>> find_processes(const ProcessMatch& match) {
  const std::wstring program = match.program.wstring();
  const std::wstring option = windows::to_wide(match.option);
  const std::wstring value = windows::to_wide(match.value);
  const auto own_user = token_user(GetCurrentProcess());
  // Without this process's own user no candidate can be matched, so the whole search fails.
  if (own_user.empty()) return fail(windows::os_error_message(GetLastError()));

  windows::ScopedHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return fail(windows::os_error_message(GetLastError()));
  std::vector<FoundProcess> found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    // Pid 0 and this process itself are never candidates.
    if (entry.th32ProcessID == self || entry.th32ProcessID == 0) continue;
    // Another user's process usually refuses these rights; one that grants them is still
    // checked by its token below.
    windows::ScopedHandle process(OpenProcess(
        PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID));
    // A process that will not grant these rights is skipped without error.
    if (!process) continue;
    // The checks run cheapest first: user, then image path, and only then the command line, which
    // needs reads of the other process's memory.
    if (!same_user(own_user, token_user(process.get()))) continue;
    if (!same_path(image_path(process.get()), program)) continue;
    if (!has_option_value(command_line_of(process.get()), option, value)) continue;
    auto state = std::make_shared<FoundProcessState>();
    state->pid = entry.th32ProcessID;
    state->process = std::move(process);
    // The pid is kept both in the FoundProcess and in its state; the handle moves into the state,
    // so it is not closed at the end of this iteration.
    found.emplace_back(static_cast<int>(state->pid), std::move(state));
  }
  return found;
}

}  // namespace zv::platform
