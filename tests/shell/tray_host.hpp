// A minimal desktop tray host on a session bus: it plays the StatusNotifierWatcher, records the
// icons that register, reads their menus and clicks their items as a panel would.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zv::test {

struct TrayItem {
  std::string bus;   // unique name of the owner
  std::string path;  // object path of the item
};

class TrayHost {
 public:
  explicit TrayHost(const std::string& bus_address);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  // Every item registered so far, once at least `count` are (or after `limit`).
  std::vector<TrayItem> wait_items(std::size_t count, std::chrono::milliseconds limit);
  // The labels of the item's menu, in order; nullopt when the menu cannot be read.
  std::optional<std::vector<std::string>> menu_labels(const TrayItem& item);
  bool click(const TrayItem& item, const std::string& label);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::test
