// What runs on this machine, read from /proc.
#pragma once

#include <string>
#include <vector>

namespace zv::test {

// The command line of a process, its arguments separated by NUL; "" when it is gone.
std::string command_line(int pid);

// Processes one of whose arguments contains `text` (a zombie has no command line left: ask
// process_exists about its pid).
std::vector<int> processes_with_argument(const std::string& text);

// Whether the process exists at all (a zombie still does).
bool process_exists(int pid);

}  // namespace zv::test
