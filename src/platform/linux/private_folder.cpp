// The private folder on Linux: mkdir with mode 0700, then held open; every folder and file inside
// is made through that descriptor with the *at calls, which never follow a link at the new name.
#include "platform/private_folder.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>
#include <string>

#include "platform/linux/new_file_os.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/relative_steps.hpp"
#include "platform/system_error.hpp"

namespace zv::platform {

struct PrivateFolder::Os {
  UniqueFd fd;
};

namespace {

namespace fs = std::filesystem;

// A folder opened this way is never one that a link stands for.
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t private_mode = S_IRWXU;

Result<std::string> random_hex() {
  unsigned char random[8];
  std::size_t filled = 0;
  while (filled < sizeof random) {
    ssize_t n = ::getrandom(random + filled, sizeof random - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_system_error_text());
    }
    filled += static_cast<std::size_t>(n);
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char byte : random) {
    hex.push_back(digits[byte >> 4]);
    hex.push_back(digits[byte & 15]);
  }
  return hex;
}

// The folder reached from `start` through `steps`, each made first when `make` is set.
Result<UniqueFd> open_steps(int start, std::span<const fs::path> steps, bool make) {
  UniqueFd current(::fcntl(start, F_DUPFD_CLOEXEC, 0));
  if (!current) return fail(last_system_error_text());
  for (const auto& step : steps) {
    if (make && ::mkdirat(current.get(), step.c_str(), private_mode) != 0 && errno != EEXIST) {
      return fail(last_system_error_text());
    }
    UniqueFd next(::openat(current.get(), step.c_str(), folder_flags));
    if (!next) return fail(last_system_error_text());
    current = std::move(next);
  }
  return current;
}

}  // namespace

void PrivateFolder::OsDelete::operator()(Os* os) const noexcept { delete os; }

Result<PrivateFolder> PrivateFolder::create(const fs::path& parent, std::string_view prefix) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto suffix = random_hex();
    if (!suffix) return fail(suffix.error());
    fs::path path = parent / (std::string(prefix) + *suffix);
    // The umask can only take bits away from 0700, so no wider mode is ever visible.
    if (::mkdir(path.c_str(), private_mode) != 0) {
      if (errno == EEXIST) continue;
      return fail(last_system_error_text());
    }
    UniqueFd fd(::open(path.c_str(), folder_flags));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0) {
      auto error = last_system_error_text();
      ::rmdir(path.c_str());
      return fail(error);
    }
    // A umask that takes the owner's own bits would leave a folder that cannot be filled.
    if ((status.st_mode & 07777) != private_mode && ::fchmod(fd.get(), private_mode) != 0) {
      auto error = last_system_error_text();
      ::rmdir(path.c_str());
      return fail(error);
    }
    return PrivateFolder(std::move(path), OsPtr(new Os{std::move(fd)}));
  }
  return fail(system_error_text(EEXIST));
}

Result<void> PrivateFolder::make_folders(const fs::path& relative) const {
  auto steps = relative_steps(relative);
  if (!steps) return fail(steps.error());
  auto reached = open_steps(os_->fd.get(), *steps, true);
  if (!reached) return fail(reached.error());
  return {};
}

Result<NewFile> PrivateFolder::create_file(const fs::path& relative) const {
  auto steps = relative_steps(relative);
  if (!steps) return fail(steps.error());
  auto folder = open_steps(os_->fd.get(), std::span(*steps).first(steps->size() - 1), false);
  if (!folder) return fail(folder.error());
  // O_EXCL alone already refuses any name that exists, a link included; O_NOFOLLOW says so twice.
  UniqueFd fd(::openat(folder->get(), steps->back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       S_IRUSR | S_IWUSR));
  if (!fd) return fail(last_system_error_text());
  return NewFile(NewFile::OsPtr(new NewFile::Os{std::move(fd)}));
}

void PrivateFolder::remove() && {
  os_.reset();
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace zv::platform
