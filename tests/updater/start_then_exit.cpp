// Plays the agent's last steps of an update for the installer-start tests: the Debian package is
// handed to the system, then the process ends at once, as the agent does.
#include <cstdio>
#include <cstdlib>

#include "platform/installer.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto started = zv::platform::start_installer(argv[1], zv::platform::InstallerKind::deb, {});
  if (!started) std::fprintf(stderr, "%s\n", started.error().c_str());
  std::fflush(nullptr);
  std::quick_exit(started ? 0 : 1);
}
