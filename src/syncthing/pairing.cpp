/*
 * Shares a local folder with the server's device through Syncthing's config REST.
 * configure_pairing first makes sure the folder marker exists, then PUTs the device entry and then
 * the folder entry that names that device, stopping at the first failure. The two bodies come from
 * nlohmann::json objects, so their keys always come out sorted.
 */
#include "syncthing/pairing.hpp"

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "http/percent_encode.hpp"
#include "json/compact.hpp"
#include "platform/system_error.hpp"
#include "syncthing/rest.hpp"

namespace zv::syncthing {
namespace {

Result<void> ensure_marker(const std::filesystem::path& folder) {
  const auto marker = folder / ".stfolder";
  std::error_code ec;
  // The error_code overload keeps a failed status from throwing: it then reads as absent and the
  // file is tried. Any existing entry named .stfolder, even a directory, counts.
  if (std::filesystem::exists(std::filesystem::status(marker, ec))) return {};
  // The file is only created and closed, so the marker stays empty.
  std::ofstream file(marker, std::ios::binary | std::ios::trunc);
  // The failure text is the system's last error, read right after the open failed.
  if (!file) return fail(platform::last_system_error_text());
  return {};
}

}  // namespace

std::string device_object(const std::string& server_device_id,
                          const std::vector<std::string>& server_addresses) {
  // nlohmann::json objects are sorted maps: members come out in byte order of their keys.
  return json::compact(nlohmann::json{{"addresses", server_addresses},
                                      {"autoAcceptFolders", false},
                                      {"deviceID", server_device_id},
                                      {"name", "Zoderi Voroz"}});
}

std::string folder_object(const std::string& server_device_id, const std::string& folder_id,
                          const std::string& folder_path) {
  // The devices array holds a single object carrying only the server's deviceID.
  return json::compact(nlohmann::json{{"devices", nlohmann::json::array({{{"deviceID", server_device_id}}})},
                                      {"fsWatcherEnabled", true},
                                      {"id", folder_id},
                                      {"label", "Zoderi"},
                                      {"path", folder_path},
                                      {"type", "sendreceive"}});
}

Result<void> configure_pairing(const Instance& instance, const std::string& server_device_id,
                               const std::vector<std::string>& server_addresses,
                               const std::string& folder_id, const std::string& folder_path,
                               const Settings& settings) {
  auto client = make_client(settings);
  // The marker comes before any REST call, so a folder that cannot be written fails before
  // Syncthing's config changes.
  if (auto marker = ensure_marker(folder_path); !marker) return marker;
  // The device is PUT before the folder that refers to it; a failure here means the folder entry
  // is never sent.
  if (auto device = put(client, instance, "/rest/config/devices/" + http::encode_path_segment(server_device_id),
                        device_object(server_device_id, server_addresses), settings);
      !device)
    return device;
  // The folder PUT's result is returned unchanged, as the device's was.
  return put(client, instance, "/rest/config/folders/" + http::encode_path_segment(folder_id),
             folder_object(server_device_id, folder_id, folder_path), settings);
}

}  // namespace zv::syncthing
