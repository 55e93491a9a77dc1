// Peak memory and time of one request against an endless reply, per row of the limits table and
// per kept or dropped body. Each row runs in a child process of its own, so its peak is its own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "http/client.hpp"
#include "support/hostile/hostile_server.hpp"

namespace {

using zv::http::Keep;
using zv::test::Misbehaviour;

long peak_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Row {
  const char* name;
  zv::http::Limits limits;
  Keep keep;
  Misbehaviour what;
};

void run(const Row& row) {
  zv::test::HostileServer server(row.what);
  zv::http::Client client({.limits = row.limits});
  long before = peak_kib();
  auto start = std::chrono::steady_clock::now();
  auto response = client.send({.url = server.url("/flood"), .keep = row.keep});
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-34s %8lld ms  peak +%6.1f MiB  %s\n", row.name, static_cast<long long>(ms),
              (peak_kib() - before) / 1024.0, response ? "succeeded" : response.error().c_str());
}

}  // namespace

int main() {
  namespace limits = zv::http::limits;
  const Row rows[] = {
      {"service, body kept, endless", limits::service, Keep::body, Misbehaviour::endless_body},
      {"service, body dropped, endless", limits::service, Keep::nothing, Misbehaviour::endless_body},
      {"syncthing, body kept, chunked", limits::syncthing, Keep::body, Misbehaviour::endless_chunked},
      {"manifest, body kept, endless", limits::manifest, Keep::success_body, Misbehaviour::endless_body},
      {"package, body kept, endless", limits::package, Keep::success_body, Misbehaviour::endless_body},
  };
  for (const auto& row : rows) {
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
      run(row);
      std::fflush(stdout);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
}
