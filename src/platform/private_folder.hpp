// A folder of this user's alone, private from the instant it exists, and the one way to put folders
// and files in it: each made new, never through a link found at its name.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

#include "base/result.hpp"
#include "platform/new_file.hpp"

namespace zv::platform {

class PrivateFolder {
 public:
  struct Os;  // the OS handle of the open folder; defined per OS
  struct OsDelete {
    void operator()(Os* os) const noexcept;  // per OS, where Os is complete
  };
  using OsPtr = std::unique_ptr<Os, OsDelete>;

  // Makes "<parent>/<prefix><16 random hex digits>", private at once: Linux creates it with mode
  // 0700 (never wider, whatever the umask); Windows with a DACL that grants this user alone, which
  // everything made inside inherits. The system's message when it cannot be made.
  static Result<PrivateFolder> create(const std::filesystem::path& parent, std::string_view prefix);

  PrivateFolder(std::filesystem::path path, OsPtr os) : path_(std::move(path)), os_(std::move(os)) {}

  const std::filesystem::path& path() const { return path_; }

  // `relative` names steps down from this folder: no root, no "..", at least one name.
  // Makes each missing folder of `relative`; a step that exists must be a folder, not a link.
  Result<void> make_folders(const std::filesystem::path& relative) const;
  // A new file at `relative`, whose folder must exist. Anything already at that name (a file, a
  // link, even one to nowhere) is refused with the system's message and left as it was.
  Result<NewFile> create_file(const std::filesystem::path& relative) const;

  // Closes the folder and removes it with everything in it; what cannot be removed stays.
  void remove() &&;

 private:
  std::filesystem::path path_;
  OsPtr os_;  // closed when the folder object goes; the folder stays on disk
};

}  // namespace zv::platform
