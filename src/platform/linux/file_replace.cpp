// Atomic replacement of a file on Linux: an unnamed O_TMPFILE beside the target, written and
// fsynced, given a temporary name with linkat, renamed over the target, then the folder fsynced.
// A process killed mid-way leaves at most a named temporary, which the next replacement sweeps.
#include "platform/file_replace.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <random>
#include <string>
#include <utility>

#include "platform/linux/unique_fd.hpp"
#include "platform/system_error.hpp"

namespace zv::platform {

namespace {


std::string random_suffix() {
  std::random_device device;
  std::uint64_t value = (static_cast<std::uint64_t>(device()) << 32) | device();
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i, value >>= 4) out.push_back(digits[value & 15]);
  return out;
}

Result<void> write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_system_error_text());
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// ".config.json.PID-RANDOM.tmp": the owner's process id lets a later save tell a temporary that a
// killed process left from one that a live process is about to rename.
std::string temp_prefix(const std::filesystem::path& target) { return "." + target.filename().string() + "."; }

std::filesystem::path temp_name(const std::filesystem::path& folder, const std::filesystem::path& target) {
  return folder / (temp_prefix(target) + std::to_string(::getpid()) + "-" + random_suffix() + ".tmp");
}

// A temporary is stale when its owner is gone; a name without an owner comes from an older build,
// which saved only while it was the one agent running.
bool is_stale(const std::string& name, const std::string& prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(".tmp")) return false;
  const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 4);
  const auto dash = middle.find('-');
  if (dash == std::string::npos) {
    return middle.size() == 16 && middle.find_first_not_of("0123456789abcdef") == std::string::npos;
  }
  const std::string owner = middle.substr(0, dash);
  if (owner.empty() || owner.size() > 9 || owner.find_first_not_of("0123456789") != std::string::npos) return false;
  const pid_t pid = static_cast<pid_t>(std::stol(owner));
  if (pid == ::getpid()) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Best effort: a temporary that cannot be removed now is tried again at the next save.
void sweep_stale_temporaries(const std::filesystem::path& folder, const std::filesystem::path& target) {
  const std::string prefix = temp_prefix(target);
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (is_stale(name, prefix)) ::unlink(it->path().c_str());
  }
}

// The content on disk under a temporary name, or the system's error; nothing left behind on failure.
Result<std::filesystem::path> write_temporary(const std::filesystem::path& folder, const std::filesystem::path& target,
                                              std::string_view content) {
  // Unnamed until it is complete, so a kill while writing leaves nothing.
  int raw = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  const bool unnamed = raw >= 0;
  if (!unnamed && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(last_system_error_text());
  std::filesystem::path temp;
  // Without O_TMPFILE (some file systems): a named temporary from the start.
  for (int attempt = 0; attempt < 16 && raw < 0; ++attempt) {
    temp = temp_name(folder, target);
    raw = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (raw < 0 && errno != EEXIST) return fail(last_system_error_text());
  }
  if (raw < 0) return fail(last_system_error_text());
  UniqueFd fd(raw);

  auto written = write_all(fd.get(), content);
  if (written && ::fsync(fd.get()) != 0) written = fail(last_system_error_text());
  if (written && unnamed) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    for (int attempt = 0; attempt < 16; ++attempt) {
      temp = temp_name(folder, target);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) break;
      if (errno != EEXIST || attempt == 15) {
        written = fail(last_system_error_text());
        temp.clear();
        break;
      }
    }
  }
  if (written && fd.close() != 0) written = fail(last_system_error_text());
  if (!written) {
    if (!temp.empty()) ::unlink(temp.c_str());
    return fail(written.error());
  }
  return temp;
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, std::string_view content) {
  const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
  sweep_stale_temporaries(folder, target);
  auto temp = write_temporary(folder, target, content);
  if (!temp) return fail(temp.error());
  if (::rename(temp->c_str(), target.c_str()) != 0) {
    auto error = last_system_error_text();
    ::unlink(temp->c_str());
    return fail(error);
  }
  // Best effort: the new name is in place whether or not the folder's metadata reaches the disk now.
  if (UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir) ::fsync(dir.get());
  return {};
}

}  // namespace zv::platform
