/*
 * Checks manifest endpoints for a newer release and turns a found one into an installer on disk.
 * from_settings refuses settings with no endpoint or with a non-HTTPS one. check parses the
 * current version, asks each endpoint in turn, compares the manifest version and picks the package
 * by this platform's keys. download_and_verify fetches that package into memory with the settings
 * the update carries, checks its minisign signature, and only then writes it out. Every request
 * builds a fresh client whose limits and user agent come from the settings.
 */
#include "updater/updater.hpp"

#include "http/client.hpp"
#include "http/status_text.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/package.hpp"
#include "updater/platform_keys.hpp"

namespace zv::updater {
namespace {

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

// A new client for each request, as every network operation of the agent.
http::Client make_client(const Settings& settings, const http::Limits& limits) {
  // The copy keeps the caller's client options, such as a CA bundle, while this request's limits
  // and the user agent replace theirs.
  http::ClientOptions options = settings.client;
  options.limits = limits;
  options.user_agent = user_agent(settings.current_version);
  return http::Client(std::move(options));
}

Result<std::optional<Update>> check_endpoint(const Settings& settings, const Version& current,
                                             const std::string& endpoint) {
  http::Client client = make_client(settings, settings.manifest_limits);
  http::Request request;
  request.url = endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.keep = http::Keep::success_body;
  auto response = client.send(request);
  if (!response) return fail(response.error());
  // A 204 reply counts as "no update", not a failure. Every other status outside 200–299 fails.
  if (response->status == 204) return std::optional<Update>{};
  if (response->status < 200 || response->status > 299) {
    return fail("Could not fetch a valid release JSON from the remote");
  }
  auto manifest = read_manifest(std::string_view(response->body));
  if (!manifest) return fail(manifest.error());
  // Only a strictly greater version counts. With current 0.3.0, a manifest at 0.3.0 or older gives
  // nullopt.
  if (!(manifest->version > current)) return std::optional<Update>{};
  auto package = find_package(*manifest, current_platform_keys());
  if (!package) return fail(package.error());
  Update update;
  update.version = to_string(manifest->version);
  update.notes = manifest->notes.value_or("");
  update.pub_date = manifest->pub_date;
  update.download_url = std::move(package->url);
  update.signature = std::move(package->signature);
  // The copied settings let download_and_verify use the same key, limits and client options
  // without the Updater.
  update.settings = settings;
  return std::optional<Update>(std::move(update));
}

}  // namespace

std::string user_agent(std::string_view version) {
  return "zirora-vavizez-updater/" + std::string(version);
}

Result<Updater> Updater::from_settings(Settings settings) {
  if (settings.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  for (const auto& endpoint : settings.endpoints) {
    if (!is_https(endpoint)) {
      return fail("The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
  return Updater(std::move(settings));
}

Result<std::optional<Update>> Updater::check() const {
  auto current = parse_version(settings_.current_version);
  if (!current) return fail(current.error());
  // Endpoints are tried in order: the first result counts; when all fail, the last failure.
  Result<std::optional<Update>> result = fail("Updater does not have any endpoints set.");
  for (const auto& endpoint : settings_.endpoints) {
    result = check_endpoint(settings_, *current, endpoint);
    if (result) return result;
  }
  return result;
}

Result<InstallerFile> download_and_verify(const Update& update, const DownloadProgress& progress) {
  http::Client client = make_client(update.settings, update.settings.package_limits);
  http::Request request;
  request.url = update.download_url;
  request.headers = {{"Accept", "application/octet-stream"}};
  request.keep = http::Keep::success_body;
  auto response = client.send(request);
  if (!response) return fail(response.error());
  if (response->status < 200 || response->status > 299) {
    return fail("`Download request failed with status: " + http::status_text(response->status) + "`");
  }
  const std::string& bytes = response->body;
  if (progress.on_chunk) progress.on_chunk(bytes.size(), bytes.size());
  if (progress.on_done) progress.on_done();
  // Nothing touches the disk before the signature holds.
  if (auto verified = verify_package(bytes, update.signature, update.settings.pubkey); !verified) {
    return fail(verified.error());
  }
  // write_package makes its own folder under the system's temporary folder and checks the package
  // kind against this build's target.
  return write_package(bytes);
}

}  // namespace zv::updater
