// This process's GtkApplication and the single-instance guard around it: the application id's
// uniqueness on the session bus, and where no bus carries it, the lock file and the hand-over socket.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/instance_lock.hpp"
#include "shell/gtk/handover.hpp"

typedef struct _GtkApplication GtkApplication;
typedef struct _GApplication GApplication;
typedef struct _GApplicationCommandLine GApplicationCommandLine;

namespace zv::shell::gtk {

class SingleInstance {
 public:
  struct Events {
    std::function<void()> own_launch;             // on the UI thread, once the loop runs
    std::function<void(Handover)> second_launch;  // on the UI thread, for each launch handed over
  };

  // Reads this process's own arguments, which a second launch hands on.
  explicit SingleInstance(Events events);
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Registers `identifier` on the session bus. When another agent runs, hands this launch over to
  // it and ends the process with code 0; fails when that agent cannot be reached. `runtime_dir`
  // holds the lock file and the socket.
  Result<void> take_guard(const std::string& identifier, const std::filesystem::path& runtime_dir);

  // The application the window belongs to; nullptr until the guard is taken or the loop runs.
  GtkApplication* application() const { return app_; }

  // Runs the event loop on the calling thread; without the guard, in an application of its own
  // without uniqueness. Returns when the loop ends.
  void run();

 private:
  [[noreturn]] void hand_over_and_end();
  static int on_command_line(GApplication*, GApplicationCommandLine* line, void* self);

  Events events_;
  std::vector<std::string> args_;
  GtkApplication* app_ = nullptr;
  platform::InstanceLock lock_;
  bool own_command_line_seen_ = false;
};

}  // namespace zv::shell::gtk
