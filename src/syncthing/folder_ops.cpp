/*
 * One-shot REST requests to a running Syncthing. Each builds its own client and sends through
 * rest_request with the keyed instance, and only rescan looks at the reply.
 */
#include "syncthing/folder_ops.hpp"

#include "http/status_text.hpp"
#include "http/percent_encode.hpp"
#include "syncthing/rest.hpp"

namespace zv::syncthing {

Result<void> rescan(const Instance& instance, const std::string& folder_id, const Settings& settings) {
  auto client = make_client(settings);
  auto response = rest_request(client, settings, instance, http::Method::post,
                               "/rest/db/scan?folder=" + http::encode_query_value(folder_id), http::Keep::nothing);
  if (!response) return fail(response.error());
  if (response->status >= 200 && response->status <= 299) return {};
  // A status such as 500 gives "rescan_failed_" followed by http::status_text(500); transport
  // errors pass through unchanged above.
  return fail("rescan_failed_" + http::status_text(response->status));
}

void remove_folder(const Instance& instance, const std::string& folder_id, const Settings& settings) {
  auto client = make_client(settings);
  (void)rest_request(client, settings, instance, http::Method::del,
                     "/rest/config/folders/" + http::encode_path_segment(folder_id), http::Keep::nothing);
}

void shutdown(const Instance& instance, const Settings& settings) {
  auto client = make_client(settings);
  (void)rest_request(client, settings, instance, http::Method::post, "/rest/system/shutdown", http::Keep::nothing);
}

}  // namespace zv::syncthing
