// Child processes: start with piped standard streams and no console, events of the child's
// output and end, forced kill, and reaping so no zombie stays.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace zv::platform {

struct ChildCommand {
  std::filesystem::path program;
  std::vector<std::string> args;                            // after the program name
  std::vector<std::pair<std::string, std::string>> env;     // added to the inherited environment
  // The child must keep running after this process ends. On POSIX its output then goes to
  // /dev/null instead of pipes: once nobody reads a pipe, the next write kills a child that does
  // not ignore SIGPIPE (Syncthing, a Go program, does not). Windows keeps the pipes: a write to
  // a broken pipe there is an error, not the end of the writer.
  bool outlives_parent = false;
};

struct ChildExit {
  std::optional<int> code;    // exit code, when it exited
  std::optional<int> signal;  // signal number, when a signal ended it (POSIX)
};

struct ChildEvent {
  enum class Kind { out, err, error, exit };
  Kind kind;
  std::string data;  // output bytes, or the launcher's error text
  ChildExit exit;    // for Kind::exit
};

struct ChildState;  // shared between handle and event reader; defined per OS

// The receiving end of a child's events; holds one event at a time, so the child's pipes are
// read only as fast as the events are taken. receive() blocks; nullopt once the child has ended
// and every event was taken. Output comes in chunks as read, not split into lines; the exit
// event comes last, after the child was reaped. Dropping the receiver lets the output be
// read and discarded, so the child never blocks on a full pipe.
class ChildEvents {
 public:
  explicit ChildEvents(std::shared_ptr<ChildState> state);
  ~ChildEvents();
  ChildEvents(ChildEvents&&) noexcept;
  ChildEvents& operator=(ChildEvents&&) noexcept;
  std::optional<ChildEvent> receive();

 private:
  std::shared_ptr<ChildState> state_;
};

// Dropping the handle closes the child's standard input; the process runs on.
class ChildHandle {
 public:
  explicit ChildHandle(std::shared_ptr<ChildState> state);
  ~ChildHandle();
  ChildHandle(ChildHandle&&) noexcept;
  ChildHandle& operator=(ChildHandle&&) noexcept;

  // Forced termination, no shutdown request. Returns once the process has ended (it waits at
  // most a few seconds for that); a child that has already ended is no error. Never signals a
  // process that merely reuses the pid of a reaped child.
  Result<void> kill();
  int pid() const;

 private:
  std::shared_ptr<ChildState> state_;
};

struct SpawnedChild {
  ChildHandle handle;
  ChildEvents events;
};

// A failure gives the system's error text (a missing program: the text for a file that
// cannot be found, " (os error 2)").
Result<SpawnedChild> spawn_child(const ChildCommand& command);

// The path of the running executable.
Result<std::filesystem::path> current_executable();

}  // namespace zv::platform
