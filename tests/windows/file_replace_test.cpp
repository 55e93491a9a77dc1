// Replacing a file on Windows: the temporaries that a killed saver left behind are swept, a live
// process's are not.
#include "platform/file_replace.hpp"

#include "platform/windows/windows_api.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace zv::platform {
namespace {

namespace fs = std::filesystem;

// The process id of a child that has ended and been released, so no process holds it.
DWORD ended_process_id() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(self) + L"\" child-echo";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &info)) {
    return 0;
  }
  WaitForSingleObject(info.hProcess, 30000);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  return info.dwProcessId;
}

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(WindowsReplaceFile, SweepsTheTemporariesOfEndedSaversOnly) {
  const fs::path dir = fs::temp_directory_path() / ("zv-replace-" + std::to_string(GetCurrentProcessId()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const DWORD ended = ended_process_id();
  ASSERT_NE(ended, 0u);
  const fs::path stale = dir / ("config.json.tmp-" + std::to_string(ended) + "-12");
  const fs::path live = dir / ("config.json.tmp-" + std::to_string(GetCurrentProcessId()) + "-1");
  const fs::path other = dir / "notes.txt.tmp-1-1";
  for (const auto& path : {stale, live, other}) std::ofstream(path) << "half a rec";

  ASSERT_TRUE(replace_file(dir / "config.json", "whole"));
  EXPECT_EQ(content_of(dir / "config.json"), "whole");
  EXPECT_FALSE(fs::exists(stale)) << "an ended saver's temporary goes";
  EXPECT_TRUE(fs::exists(live)) << "a live process may still move its own";
  EXPECT_TRUE(fs::exists(other)) << "another file's temporaries are not this save's business";
  fs::remove_all(dir);
}

}  // namespace
}  // namespace zv::platform
