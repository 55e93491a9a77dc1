// Linux only: a file or a link handed to a desktop handler through GIO, and the owners of GIO's
// objects.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "base/result.hpp"

namespace zv::platform {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Starts the desktop's default handler on `path` and returns once GIO has started it: the handler
// for `content_type` when one is given, whatever the file's name or the guess of its type, else
// the handler for the file's own type. Fails with GIO's message, or `no_message` when it gives none.
Result<void> launch_default_handler(const std::filesystem::path& path, std::string_view content_type,
                                    std::string_view no_message);

// Starts the default handler of the URI's scheme on it; fails as above.
Result<void> launch_default_handler_for_uri(const std::string& uri, std::string_view no_message);

}  // namespace zv::platform
