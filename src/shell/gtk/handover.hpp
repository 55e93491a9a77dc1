// The hand-over channel used when the session bus cannot carry it: a Unix socket beside the
// instance lock, accepting the user's own processes only.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace zv::shell::gtk {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
};

// Listens at `path` (a stale socket is replaced); `on_handover` runs on the UI thread.
Result<void> listen_for_handovers(const std::filesystem::path& path, std::function<void(Handover)> on_handover);

// Sends one hand-over and waits until the running agent has read it.
Result<void> send_handover(const std::filesystem::path& path, const Handover& handover);

}  // namespace zv::shell::gtk
