#include "support/syncthing/stand_in.hpp"

#include <charconv>

namespace zv::test {

namespace {

// Threads in one process, so every socket of a forwarded connection is this process's.
constexpr const char* forwarder = R"(
import socket, sys, threading
target = int(sys.argv[1])
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(64)
print(listener.getsockname()[1], flush=True)

def pipe(source, sink):
    try:
        while True:
            data = source.recv(65536)
            if not data:
                break
            sink.sendall(data)
    except OSError:
        pass
    try:
        sink.shutdown(socket.SHUT_WR)
    except OSError:
        pass

def serve(client):
    try:
        upstream = socket.create_connection(("127.0.0.1", target))
    except OSError:
        client.close()
        return
    back = threading.Thread(target=pipe, args=(upstream, client), daemon=True)
    back.start()
    pipe(client, upstream)
    back.join()
    client.close()
    upstream.close()

while True:
    client, _ = listener.accept()
    threading.Thread(target=serve, args=(client,), daemon=True).start()
)";

}  // namespace

Result<StandIn> StandIn::start(int target_port) {
  platform::ChildCommand command;
  command.program = "/usr/bin/python3";  // Debian's, which every user may run
  command.args = {"-c", forwarder, std::to_string(target_port)};
  auto child = platform::spawn_child(command);
  if (!child) return fail(child.error());
  std::string out;
  // Output can arrive in pieces, so it accumulates until a whole line is present; an exit or an
  // ended stream before that is a failure.
  while (out.find('\n') == std::string::npos) {
    auto event = child->events.receive();
    if (!event || event->kind == platform::ChildEvent::Kind::exit) return fail("the stand-in ended before listening");
    if (event->kind == platform::ChildEvent::Kind::out) out += event->data;
  }
  int port = 0;
  // Only the text before the newline is parsed: "40123\n" gives 40123, while non-digit text leaves
  // 0 and fails below.
  std::from_chars(out.data(), out.data() + out.find('\n'), port);
  if (port <= 0) return fail("the stand-in gave no port: " + out);
  return StandIn(std::move(child->handle), port);
}

platform::ChildHandle StandIn::take_handle() {
  // Requires the handle still to be held; afterwards handle_ is empty.
  platform::ChildHandle handle = std::move(*handle_);
  handle_.reset();
  return handle;
}

}  // namespace zv::test
