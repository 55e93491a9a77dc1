#include "support/syncthing/foreign_listener.hpp"

#include <charconv>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/child_process.hpp"

namespace zv::test {

namespace {

// Lines on standard output: "port N", "listening", "conn", "data HEX".
constexpr const char* script = R"(
import os, select, socket, sys, time
port, wait_text, dual, reuse, anywhere = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "1", sys.argv[4] == "1", sys.argv[5] == "1"
if dual:
    s = socket.socket(socket.AF_INET6)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
else:
    s = socket.socket()
if reuse:
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
# No SO_REUSEADDR: a socket that is only bound keeps every other bind off the port.
s.bind(("::" if dual else "0.0.0.0" if anywhere else "127.0.0.1", port))
print("port", s.getsockname()[1], flush=True)

def seen():
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/cmdline" % pid, "rb") as f:
                if wait_text.encode() in f.read():
                    return True
        except OSError:
            pass
    return False

while wait_text and not seen():
    time.sleep(0.005)
s.listen(64)
print("listening", flush=True)
conns = []
while True:
    ready, _, _ = select.select([s] + conns, [], [])
    for r in ready:
        if r is s:
            c, _ = s.accept()
            conns.append(c)
            print("conn", flush=True)
            continue
        try:
            data = r.recv(65536)
        except OSError:
            data = b""
        if data:
            print("data", data.hex(), flush=True)
        else:
            conns.remove(r)
            r.close()
)";

int unhex(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

struct ForeignListener::Shared {
  std::optional<platform::ChildHandle> handle;
  std::thread reader;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  int port = 0;
  bool listening = false;
  bool ended = false;
  int connections = 0;
  std::string received;
  std::string pending;  // a line not yet complete

  void take(const std::string& line) {
    std::lock_guard lock(mutex);
    if (line.starts_with("port ")) {
      std::from_chars(line.data() + 5, line.data() + line.size(), port);
    } else if (line == "listening") {
      listening = true;
    } else if (line == "conn") {
      ++connections;
    } else if (line.starts_with("data ")) {
      for (std::size_t i = 5; i + 1 < line.size(); i += 2) {
        received.push_back(static_cast<char>(unhex(line[i]) * 16 + unhex(line[i + 1])));
      }
    }
    changed.notify_all();
  }
};

ForeignListener::ForeignListener(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Result<std::unique_ptr<ForeignListener>> ForeignListener::start(Options options) {
  platform::ChildCommand command;
  std::vector<std::string> python = {"/usr/bin/python3", "-c", script, std::to_string(options.port),
                                     options.listen_once_seen, options.dual_stack ? "1" : "0",
                                     options.reuse_port ? "1" : "0", options.any_ipv4 ? "1" : "0"};
  if (options.as_other_user) {
    command.program = "setpriv";
    command.args = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    command.args.insert(command.args.end(), python.begin(), python.end());
  } else {
    command.program = "/usr/bin/python3";
    command.args.assign(python.begin() + 1, python.end());
  }
  auto child = platform::spawn_child(command);
  if (!child) return fail(child.error());
  auto shared = std::make_shared<Shared>();
  shared->handle.emplace(std::move(child->handle));
  shared->reader = std::thread([shared_raw = shared.get(), events = std::move(child->events)]() mutable {
    while (auto event = events.receive()) {
      if (event->kind != platform::ChildEvent::Kind::out) continue;
      shared_raw->pending += event->data;
      for (auto end = shared_raw->pending.find('\n'); end != std::string::npos; end = shared_raw->pending.find('\n')) {
        shared_raw->take(shared_raw->pending.substr(0, end));
        shared_raw->pending.erase(0, end + 1);
      }
    }
    std::lock_guard lock(shared_raw->mutex);
    shared_raw->ended = true;
    shared_raw->changed.notify_all();
  });
  std::unique_ptr<ForeignListener> listener(new ForeignListener(shared));
  std::unique_lock lock(shared->mutex);
  if (!shared->changed.wait_for(lock, std::chrono::seconds(30), [&] { return shared->port > 0 || shared->ended; }) ||
      shared->port == 0) {
    return fail("the listener did not bind its port");
  }
  return listener;
}

ForeignListener::~ForeignListener() {
  if (shared_->handle) (void)shared_->handle->kill();
  if (shared_->reader.joinable()) shared_->reader.join();
}

int ForeignListener::pid() const { return shared_->handle ? shared_->handle->pid() : 0; }

int ForeignListener::port() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->port;
}

bool ForeignListener::wait_listening(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->listening; });
}

int ForeignListener::connections() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->connections;
}

std::string ForeignListener::received() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->received;
}

}  // namespace zv::test
