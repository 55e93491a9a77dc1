#include "support/syncthing/processes.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zv::test {

std::string command_line(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::vector<int> processes_with_argument(const std::string& text) {
  std::vector<int> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::stringstream args(command_line(std::atoi(name.c_str())));
    for (std::string arg; std::getline(args, arg, '\0');) {
      if (arg.find(text) != std::string::npos) {
        found.push_back(std::atoi(name.c_str()));
        break;
      }
    }
  }
  return found;
}

bool process_exists(int pid) {
  std::error_code ec;
  return std::filesystem::exists("/proc/" + std::to_string(pid) + "/stat", ec);
}

}  // namespace zv::test
