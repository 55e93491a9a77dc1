/*
 * Hands a second launch's working folder and arguments to the running instance over a Unix stream
 * socket. send_handover connects, writes the fields as NUL-terminated strings, shuts its sending
 * side and waits for a short reply. listen_for_handovers serves the socket on service threads,
 * accepts only peers of the same user, decodes what they sent and posts the handover to the
 * default main context, where the callback runs. The listener state is allocated once and lives
 * for the process.
 */
#include "shell/gtk/handover.hpp"

#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <glib/gstdio.h>

#include <memory>

namespace zv::shell::gtk {

namespace {

// 65536 bytes; a sender past this is dropped with nothing delivered and no reply.
constexpr gsize max_handover = 64 * 1024;

struct Listener {
  std::function<void(Handover)> on_handover;
};

// The folder comes first, then each argument, each followed by a NUL: folder "/h" and arguments
// "a" and "b" give "/h\0a\0b\0".
std::string encode(const Handover& h) {
  std::string out = h.cwd;
  out.push_back('\0');
  for (const auto& a : h.args) {
    out += a;
    out.push_back('\0');
  }
  return out;
}

// Splits on NUL; bytes after the last NUL are dropped, and empty data gives an empty folder and no
// arguments, so "/h\0a\0b\0" gives folder "/h" and arguments "a" and "b".
Handover decode(const std::string& data) {
  Handover h;
  std::vector<std::string> parts;
  size_t start = 0;
  while (start < data.size()) {
    const auto end = data.find('\0', start);
    if (end == std::string::npos) break;
    parts.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  if (!parts.empty()) {
    h.cwd = parts.front();
    h.args.assign(parts.begin() + 1, parts.end());
  }
  return h;
}

// Runs on a thread of the service: reading never holds the UI thread.
gboolean on_run(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer user_data) {
  auto* listener = static_cast<Listener*>(user_data);
  GSocket* socket = g_socket_connection_get_socket(connection);
  GCredentials* peer = g_socket_get_credentials(socket, nullptr);
  GCredentials* own = g_credentials_new();
  // A peer whose credentials cannot be read counts as another user; either way the connection is
  // closed unread and unanswered.
  const bool same_user = peer && g_credentials_is_same_user(peer, own, nullptr);
  if (peer) g_object_unref(peer);
  g_object_unref(own);
  if (!same_user) return TRUE;

  // Five seconds per read; the loop below reads until end of stream, which the sender gives by
  // shutting its sending side.
  g_socket_set_timeout(socket, 5);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  std::string data;
  char buffer[4096];
  for (;;) {
    const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
    if (data.size() > max_handover) return TRUE;
  }
  // The handover crosses threads on the heap: the callback runs in the default main context, not
  // on this service thread, and the destroy notify deletes the pair afterwards.
  auto* handover = new std::pair<Listener*, Handover>(listener, decode(data));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto* item = static_cast<std::pair<Listener*, Handover>*>(p);
        item->first->on_handover(std::move(item->second));
        return G_SOURCE_REMOVE;
      },
      handover, [](gpointer p) { delete static_cast<std::pair<Listener*, Handover>*>(p); });
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  // The reply only says the handover was queued, not that it was handled.
  g_output_stream_write_all(out, "ok", 2, nullptr, nullptr, nullptr);
  return TRUE;
}

std::string take_message(GError*& error) {
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return text;
}

}  // namespace

Result<void> listen_for_handovers(const std::filesystem::path& path, std::function<void(Handover)> on_handover) {
  g_unlink(path.c_str());  // a stale socket of an earlier run; the instance lock is ours
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  // At most two connections are served at once, each on its own thread of the service.
  GSocketService* service = g_threaded_socket_service_new(2);
  GError* error = nullptr;
  const gboolean added = g_socket_listener_add_address(G_SOCKET_LISTENER(service), address, G_SOCKET_TYPE_STREAM,
                                                       G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
  g_object_unref(address);
  if (!added) {
    g_object_unref(service);
    return fail(take_message(error));
  }
  // Limits the socket file to its owner, on top of the same-user check in on_run.
  g_chmod(path.c_str(), 0600);
  // Lives for the process, like the listener state it points to.
  auto* listener = new Listener{std::move(on_handover)};
  // The listener reaches on_run as user_data for every connection.
  g_signal_connect(service, "run", G_CALLBACK(on_run), listener);
  g_socket_service_start(service);
  return {};
}

Result<void> send_handover(const std::filesystem::path& path, const Handover& handover) {
  GSocketAddress* address = g_unix_socket_address_new(path.c_str());
  GSocketClient* client = g_socket_client_new();
  // A five-second timeout, so a listener that does not answer cannot hold the second launch for
  // long.
  g_socket_client_set_timeout(client, 5);
  GError* error = nullptr;
  GSocketConnection* connection = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, &error);
  g_object_unref(address);
  g_object_unref(client);
  if (!connection) return fail(take_message(error));
  const std::string data = encode(handover);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  gboolean ok = g_output_stream_write_all(out, data.data(), data.size(), nullptr, nullptr, &error);
  // Shutting the sending side ends the listener's read loop; only then is the reply of up to two
  // bytes awaited.
  if (ok) ok = g_socket_shutdown(g_socket_connection_get_socket(connection), FALSE, TRUE, &error);
  if (ok) {
    char reply[2];
    gsize got = 0;
    ok = g_input_stream_read_all(g_io_stream_get_input_stream(G_IO_STREAM(connection)), reply, sizeof reply, &got,
                                 nullptr, &error);
  }
  g_object_unref(connection);
  if (!ok) return fail(take_message(error));
  return {};
}

}  // namespace zv::shell::gtk
