/*
 * Prepares Syncthing home directories for tests by running the syncthing binary and editing the
 * config.xml it generates. prepare_home runs "generate", rewrites a fixed set of elements by regex
 * substitution so the instance stays on loopback, writes the file back, and then gets the device
 * id through device_id_of. Every call into syncthing goes through run_syncthing, which treats a
 * non-zero exit as failure and returns the collected output. free_port gets an unused loopback
 * port from the kernel by binding port 0.
 */
#include "support/syncthing/syncthing_home.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "platform/child_process.hpp"
#include "support/syncthing/processes.hpp"

namespace zv::test {
namespace {

Result<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail("cannot read " + path.string());
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Replaces the text of every <tag>…</tag>; fails when the tag is missing.
Result<void> set_element(std::string& xml, const std::string& tag, const std::string& value) {
  // [^<]* matches only plain text content, so an element that holds child elements is not matched
  // and counts as missing.
  const std::regex element("<" + tag + ">[^<]*</" + tag + ">");
  if (!std::regex_search(xml, element)) return fail("config.xml has no <" + tag + ">");
  // regex_replace rewrites every match, so repeated elements all get the same value.
  xml = std::regex_replace(xml, element, "<" + tag + ">" + value + "</" + tag + ">");
  return {};
}

// Runs Syncthing to its end, its output collected.
Result<std::string> run_syncthing(const std::vector<std::string>& args) {
  // The command runs with an empty environment list; args.front() names the subcommand in the
  // error, e.g. "generate".
  auto finished = run_to_end({syncthing_program(), args, {}});
  if (!finished) return fail(finished.error());
  if (finished->exit.code != 0) return fail("syncthing " + args.front() + " failed: " + finished->output);
  return finished->output;
}

}  // namespace

std::filesystem::path syncthing_program() { return "/usr/bin/syncthing"; }

int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose, and getsockname reads the choice back; any failed step leaves
  // the result at 0.
  address.sin_port = 0;
  socklen_t size = sizeof address;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  // The socket is closed so that whoever binds next can take the port.
  if (fd >= 0) ::close(fd);
  return port;
}

Result<std::string> prepare_home(const std::filesystem::path& home, int listen_port) {
  auto generated = run_syncthing({"generate", "--home", home.string(), "--no-default-folder",
                                  "--skip-port-probing"});
  if (!generated) return fail(generated.error());

  const auto config_path = home / "config.xml";
  auto xml = read_file(config_path);
  if (!xml) return fail(xml.error());
  // Every element must already exist in the generated file; a missing one fails before anything is
  // written.
  const std::pair<const char*, std::string> options[] = {
      {"listenAddress", "tcp://127.0.0.1:" + std::to_string(listen_port)},
      {"globalAnnounceEnabled", "false"},
      {"localAnnounceEnabled", "false"},
      {"relaysEnabled", "false"},
      {"natEnabled", "false"},
      {"urAccepted", "-1"},
      {"startBrowser", "false"},
      {"autoUpgradeIntervalH", "0"},
      {"crashReportingEnabled", "false"},
  };
  for (const auto& [tag, value] : options)
    if (auto set = set_element(*xml, tag, value); !set) return fail(set.error());
  std::ofstream out(config_path, std::ios::binary | std::ios::trunc);
  out << *xml;
  // flush reports a failed stream, so this covers both an open and a write that failed.
  if (!out.flush()) return fail("cannot write " + config_path.string());
  return device_id_of(home);
}

Result<std::string> device_id_of(const std::filesystem::path& home) {
  auto output = run_syncthing({"serve", "--home", home.string(), "--device-id"});
  if (!output) return fail(output.error());
  std::string id = *output;
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  return id;
}

}  // namespace zv::test
