/*
 * Reads process information from /proc and runs child commands to their end.
 * processes_with_argument walks the numeric /proc entries, reads each command line through
 * command_line and splits it on NUL to match arguments. Both the file read and the directory walk
 * avoid exceptions, so a process that ends mid-scan simply drops out. run_to_end drains a child's
 * event stream, keeping the exit record and concatenating all other event data.
 */
#include "support/syncthing/processes.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <system_error>

namespace zv::test {

std::string command_line(int pid) {
  // Not an ifstream: its read throws when the process ends under it (ESRCH).
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(
      std::fopen(("/proc/" + std::to_string(pid) + "/cmdline").c_str(), "rb"), &std::fclose);
  // A process already gone, or one whose file cannot be opened, gives an empty line, which matches
  // no text.
  if (!file) return {};
  std::string text;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) text.append(buffer, n);
  // A process that ended halfway has no command line worth matching.
  return std::ferror(file.get()) ? std::string() : text;
}

Result<std::vector<int>> processes_with_argument(const std::string& text) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator entry("/proc", ec);
  std::vector<int> found;
  // The increment that takes an error code: the plain one throws.
  for (; !ec && entry != fs::directory_iterator(); entry.increment(ec)) {
    const std::string name = entry->path().filename().string();
    // Only all-digit names are pids; entries such as "self" are skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::atoi(name.c_str());
    std::stringstream args(command_line(pid));
    // Each getline yields one NUL-separated argument; a substring match counts, and break keeps a
    // pid from being added twice.
    for (std::string arg; std::getline(args, arg, '\0');) {
      if (arg.find(text) != std::string::npos) {
        found.push_back(pid);
        break;
      }
    }
  }
  // An error while opening or advancing fails the whole scan, dropping any pids already found.
  if (ec) return fail("cannot list the processes in /proc: " + ec.message());
  return found;
}

bool process_exists(int pid) {
  std::error_code ec;
  return std::filesystem::exists("/proc/" + std::to_string(pid) + "/stat", ec);
}

Result<Finished> run_to_end(const platform::ChildCommand& command) {
  auto child = platform::spawn_child(command);
  if (!child) return fail(child.error());
  Finished finished;
  while (auto event = child->events.receive()) {
    // Every non-exit event, from either output stream, is appended in the order it arrived.
    if (event->kind == platform::ChildEvent::Kind::exit) finished.exit = event->exit;
    else finished.output += event->data;
  }
  return finished;
}

}  // namespace zv::test

namespace zv {

// Prints "{ 1, 2 }" for two pids, "{}" for none, or the error text.
void PrintTo(const Result<std::vector<int>>& scan, std::ostream* out) {
  if (!scan) {
    *out << "error: " << scan.error();
    return;
  }
  *out << "{";
  for (std::size_t i = 0; i < scan->size(); ++i) *out << (i ? ", " : " ") << (*scan)[i];
  *out << (scan->empty() ? "}" : " }");
}

}  // namespace zv
