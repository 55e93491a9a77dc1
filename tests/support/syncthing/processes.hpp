// What runs on this machine, read from /proc, and programs run to their end.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "platform/child_process.hpp"

namespace zv::test {

// The command line of a process, its arguments separated by NUL; "" when it is gone, and while
// it is still inside exec (a launch returns before that ends: wait for the line to appear).
std::string command_line(int pid);

// Processes one of whose arguments contains `text`; an error when /proc cannot be listed. A
// process that ends during the scan is left out (a zombie has no command line left: ask
// process_exists about its pid).
Result<std::vector<int>> processes_with_argument(const std::string& text);

// Whether the process exists at all (a zombie still does).
bool process_exists(int pid);

// What a program printed, its standard output and error as they were read, and how it ended.
struct Finished {
  std::string output;
  platform::ChildExit exit;
};

// Runs `command` to its end; fails when it cannot be started.
Result<Finished> run_to_end(const platform::ChildCommand& command);

}  // namespace zv::test

namespace zv {

// How a failed expectation shows a scan (found by argument-dependent lookup on Result).
void PrintTo(const Result<std::vector<int>>& scan, std::ostream* out);

}  // namespace zv
