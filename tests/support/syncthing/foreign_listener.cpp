/*
 * Starts a Python listener script as a child process, under setpriv as user 65534 when asked, and
 * turns the lines it prints into shared state that tests can read. A reader thread collects the
 * child's standard output, splits it on newlines and hands each complete line to Shared::take.
 * take updates the flags, counters and received bytes under one mutex and wakes every waiter.
 * start blocks until the script reports its bound port or its output ends; the accessors lock the
 * same mutex, and the destructor kills the child before joining the reader.
 */
#include "support/syncthing/foreign_listener.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/child_process.hpp"

namespace zv::test {

namespace {

// Maps one hex digit to its value, e.g. 'f' gives 15 and '3' gives 3.
int unhex(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

}  // namespace

// Owned through a shared_ptr held by the listener; the reader thread keeps only a raw pointer,
// which stays valid because the destructor joins that thread first.
struct ForeignListener::Shared {
  std::optional<platform::ChildHandle> handle;
  std::thread reader;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  int port = 0;
  bool listening = false;
  bool closed = false;
  bool ended = false;
  int connections = 0;
  int ended_connections = 0;
  std::string received;
  std::string pending;  // a line not yet complete

  // Takes one line without its newline: "port N" sets the port and "data " followed by hex pairs
  // appends one byte per pair, e.g. "data 4869" appends the bytes 0x48 and 0x69; other lines
  // change nothing but still wake waiters.
  void take(const std::string& line) {
    std::lock_guard lock(mutex);
    if (line.starts_with("port ")) {
      // When no digits follow, from_chars leaves port at 0, so start keeps treating it as unbound.
      std::from_chars(line.data() + 5, line.data() + line.size(), port);
    } else if (line == "listening") {
      listening = true;
    } else if (line == "closed") {
      closed = true;
    } else if (line == "conn") {
      ++connections;
    } else if (line == "end") {
      ++ended_connections;
    } else if (line.starts_with("data ")) {
      // The i + 1 bound skips an unpaired last digit, so "data abc" adds a single byte.
      for (std::size_t i = 5; i + 1 < line.size(); i += 2) {
        received.push_back(static_cast<char>(unhex(line[i]) * 16 + unhex(line[i + 1])));
      }
    }
    // Each line wakes all waiters so every wait_for predicate re-checks, whichever field changed.
    changed.notify_all();
  }
};

ForeignListener::ForeignListener(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

Result<std::unique_ptr<ForeignListener>> ForeignListener::start(Options options) {
  platform::ChildCommand command;
  // Handed over as text: the other user may not be able to read the file where it lies.
  std::ifstream file(ZV_FOREIGN_LISTENER_SCRIPT, std::ios::binary);
  const std::string script{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (script.empty()) return fail(std::string("cannot read ") + ZV_FOREIGN_LISTENER_SCRIPT);
  // The script reads its settings by position: port, the text to wait for, then seven 0/1 flags.
  // The interpreter path is first so the setpriv branch can append the whole vector as its
  // command.
  std::vector<std::string> python = {"/usr/bin/python3", "-c", script, std::to_string(options.port),
                                     options.listen_once_seen, options.dual_stack ? "1" : "0",
                                     options.reuse_port ? "1" : "0", options.any_ipv4 ? "1" : "0",
                                     options.reuse_address ? "1" : "0", options.one_connection ? "1" : "0",
                                     options.loopback_device ? "1" : "0"};
  if (options.as_other_user) {
    command.program = "setpriv";
    command.args = {"--reuid=65534", "--regid=65534", "--clear-groups"};
    command.args.insert(command.args.end(), python.begin(), python.end());
  } else {
    command.program = "/usr/bin/python3";
    // Drops the interpreter path, which is already the program.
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
      // One chunk may hold several lines or end mid-line, e.g. "conn\nda" takes "conn" and keeps
      // "da" in pending for the next chunk.
      for (auto end = shared_raw->pending.find('\n'); end != std::string::npos; end = shared_raw->pending.find('\n')) {
        shared_raw->take(shared_raw->pending.substr(0, end));
        shared_raw->pending.erase(0, end + 1);
      }
    }
    // ended lets start stop waiting when the script ends without printing a port.
    std::lock_guard lock(shared_raw->mutex);
    shared_raw->ended = true;
    shared_raw->changed.notify_all();
  });
  // Built before the wait so a failed start destroys it, killing the child and joining the reader;
  // lock is declared after it and is therefore released before that destructor runs.
  std::unique_ptr<ForeignListener> listener(new ForeignListener(shared));
  std::unique_lock lock(shared->mutex);
  // Its bind may wait out an earlier server's connections in TIME_WAIT.
  if (!shared->changed.wait_for(lock, std::chrono::seconds(90), [&] { return shared->port > 0 || shared->ended; }) ||
      shared->port == 0) {
    // A wait that ends because the output ended still leaves port 0, and that counts as failure
    // too.
    return fail("the listener did not bind its port");
  }
  return listener;
}

ForeignListener::~ForeignListener() {
  // The child is killed first, and only then is the reader thread joined.
  if (shared_->handle) (void)shared_->handle->kill();
  if (shared_->reader.joinable()) shared_->reader.join();
}

// Read without the lock: handle is set in start before the listener is returned and is not changed
// afterwards.
int ForeignListener::pid() const { return shared_->handle ? shared_->handle->pid() : 0; }

int ForeignListener::port() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->port;
}

bool ForeignListener::wait_listening(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  // wait_for with a predicate returns that predicate's value, so a flag already set gives true at
  // once.
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->listening; });
}

bool ForeignListener::wait_closed(std::chrono::milliseconds limit) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, limit, [&] { return shared_->closed; });
}

int ForeignListener::connections() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->connections;
}

int ForeignListener::ended_connections() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->ended_connections;
}

std::string ForeignListener::received() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->received;
}

}  // namespace zv::test
