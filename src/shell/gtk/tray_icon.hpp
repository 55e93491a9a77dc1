// One notification-area icon (an Ayatana AppIndicator; without a tray host the library falls back
// to an XEmbed icon). UI thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "shell/application.hpp"

namespace zv::shell::gtk {

class TrayIcon {
 public:
  // `image_dir` is a private folder for the icon's picture file (the indicator takes a file).
  static Result<std::unique_ptr<TrayIcon>> create(const std::string& id, const TrayIconSpec& spec,
                                                  const std::filesystem::path& image_dir, AppHandle& app);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  struct Impl;

 private:
  explicit TrayIcon(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::shell::gtk
