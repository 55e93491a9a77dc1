// Pictures of the built-in record as GdkPixbuf, and written out as PNG files.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <filesystem>

#include "base/result.hpp"
#include "config/builtin_config.hpp"

namespace zv::shell::gtk {

// A new reference; nullptr for a picture whose size and byte count disagree.
GdkPixbuf* pixbuf_from(const config::Image& image);

Result<void> save_png(const config::Image& image, const std::filesystem::path& path);

}  // namespace zv::shell::gtk
