// Peak memory, time and bytes left on disk of write_package per archive shape. Each archive is
// built in a child process and unpacked in another, so each peak is the unpacking's own.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "updater/package.hpp"
#include "updater/signing.hpp"
#include "updater/zip_archive.hpp"

namespace {

namespace fs = std::filesystem;
using zv::updater::test::claiming_size;

// The resident-set figure (current or peak) of /proc/self/status, in KiB.
long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stol(line.substr(std::strlen(field) + 1));
  }
  return -1;
}

// From here the peak counts from the current size (Linux: "5" in clear_refs).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::uintmax_t bytes_under(const fs::path& dir) {
  std::uintmax_t total = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

struct Row {
  const char* name;
  std::size_t size;      // the entry's real size
  bool random;           // incompressible, as an installer is
  std::uint32_t claim;   // 0: the archive tells the truth
};

template <class F>
void in_child(F body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    std::fflush(stdout);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void run(const Row& row, const fs::path& scratch) {
  const fs::path archive = scratch / "package.zip";
  in_child([&] {
    std::string content(row.size, '\0');
    content.replace(0, 2, "MZ");
    if (row.random) {
      std::mt19937_64 random(42);
      for (std::size_t i = 2; i + 8 <= content.size(); i += 8) {
        auto value = random();
        std::memcpy(content.data() + i, &value, 8);
      }
    }
    std::string zip = zv::updater::test::zip_of(archive, {{"setup.exe", content}});
    if (row.claim != 0) zv::updater::test::write_file(archive, claiming_size(zip, "setup.exe", row.claim));
  });
  in_child([&] {
    const std::string zip = zv::updater::test::read_file(archive);
    const fs::path temp = scratch / "tmp";
    fs::create_directories(temp);
    reset_peak();
    long before = status_kib("VmRSS");
    auto start = std::chrono::steady_clock::now();
    auto written = zv::updater::write_package(zip, temp, zv::updater::PackageTarget::windows);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-40s zip %8.1f KiB %6lld ms  peak +%7.1f MiB  on disk %8.1f MiB  %s\n", row.name, zip.size() / 1024.0,
                static_cast<long long>(ms), (status_kib("VmHWM") - before) / 1024.0, bytes_under(temp) / 1048576.0,
                written ? "unpacked" : written.error().c_str());
    fs::remove_all(temp);
  });
}

}  // namespace

int main() {
  zv::updater::test::TempFolder scratch;
  constexpr std::size_t MiB = 1 << 20;
  const Row rows[] = {
      {"release: 64 MiB installer (incompressible)", 64 * MiB, true, 0},
      {"200 MiB of zeros, honest", 200 * MiB, false, 0},
      {"1 GiB of zeros, honest", 1024 * MiB, false, 0},
      {"1 GiB of zeros claiming 1 KiB", 1024 * MiB, false, 1024},
  };
  for (const auto& row : rows) run(row, scratch.path());
}
