/*
 * Turns the built-in record's tightly packed RGBA pictures into GdkPixbufs, and writes them as PNG
 * files by way of `pixbuf_from`.
 */
#include "shell/gtk/pixbuf.hpp"

#include <cstring>

namespace zv::shell::gtk {

GdkPixbuf* pixbuf_from(const config::Image& image) {
  // The size is checked before anything is allocated. For example, a 2×3 picture needs exactly 24
  // bytes, and any other count returns nullptr. The product is computed in size_t so it cannot
  // overflow int.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() != static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4)
    return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height);
  if (!pixbuf) return nullptr;
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  // The copy is done row by row because a pixbuf's rowstride can be wider than width × 4 with
  // padding.
  for (int y = 0; y < image.height; ++y)
    std::memcpy(pixels + y * stride, image.rgba.data() + static_cast<size_t>(y) * image.width * 4,
                static_cast<size_t>(image.width) * 4);
  return pixbuf;
}

Result<void> save_png(const config::Image& image, const std::filesystem::path& path) {
  GdkPixbuf* pixbuf = pixbuf_from(image);
  if (!pixbuf) return fail("invalid picture");
  GError* error = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!saved) {
    // Falls back to a message naming the path when GdkPixbuf gives no error.
    std::string text = error ? error->message : "cannot write " + path.string();
    g_clear_error(&error);
    return fail(text);
  }
  return {};
}

}  // namespace zv::shell::gtk
