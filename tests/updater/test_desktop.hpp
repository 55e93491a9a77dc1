// A desktop of the test's own for the installer start: XDG folders in a temporary folder (set before
// GIO first reads them), and a handler for Debian packages whose program records the file it got.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zv::updater::test {

class TestDesktop {
 public:
  // Points this process's XDG data and configuration folders at `folder`: no handler yet.
  explicit TestDesktop(const std::filesystem::path& folder);
  // Gives back the search path that hide_terminals() took away.
  ~TestDesktop();
  TestDesktop(const TestDesktop&) = delete;
  TestDesktop& operator=(const TestDesktop&) = delete;

  enum class Handler {
    records,           // its program records what it was given
    needs_a_terminal,  // Terminal=true: GIO refuses to start it when it finds no terminal emulator
    over_dbus          // DBusActivatable=true: GIO asks the bus name `dbus_handler_name` to open it
  };
  static constexpr const char* dbus_handler_name = "voroz.zoderi.TestPackageInstaller";

  // Registers a desktop entry for "application/vnd.debian.binary-package" (entry and MIME cache,
  // as update-desktop-database writes them when a package is installed) whose program records
  // the path it was given and a copy of the file.
  void register_debian_handler(Handler handler = Handler::records);

  // Empties the program search path, so GIO finds no terminal emulator. Tools the test runs need
  // the path: call it last.
  void hide_terminals();

  struct Received {
    std::filesystem::path path;  // the file the handler was given
    std::string bytes;           // its content when the handler ran
  };
  // What the handler received, waiting for it up to ten seconds; nullopt when it never ran.
  std::optional<Received> received() const;
  // Whether the handler has run by now, without waiting.
  bool handler_ran() const;

 private:
  std::filesystem::path folder_;
  std::optional<std::string> saved_path_;
};

}  // namespace zv::updater::test
