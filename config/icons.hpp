// The built-in pictures: 32 x 32 RGBA, made at build time from config/icons/.
#pragma once

#include <iterator>

#include "config/builtin_config.hpp"

namespace zv::config {

Image window_icon();
Image tray_image();

}  // namespace zv::config
