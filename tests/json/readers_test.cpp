// Every reader of outside JSON takes the one reader rule with its own kind's limits, and gives
// the error it gives for any bad JSON: at the depth and size the body is read, one level or one
// byte more and it is refused, though the deep part sits under a key the reader would skip.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "creds/config_text.hpp"
#include "enrollment/enroll_result.hpp"
#include "enrollment/reply_json.hpp"
#include "json/limits.hpp"
#include "syncthing/folder_status.hpp"
#include "updater/manifest.hpp"

namespace zv {
namespace {

// `body` (an object) with one more member first, whose value is `depth` arrays: the whole text is
// then depth + 1 deep.
std::string with_nested(const std::string& body, std::size_t depth) {
  return R"({"skipped":)" + std::string(depth, '[') + std::string(depth, ']') + "," + body.substr(1);
}

// `body` followed by blanks up to `bytes` in all.
std::string padded(const std::string& body, std::size_t bytes) { return body + std::string(bytes - body.size(), ' '); }

struct Reader {
  const char* name;
  json::Limits limits;
  std::string body;  // a body the reader takes
  // The reader's outcome: "" when it read the body, else its error.
  std::function<std::string(const std::string&)> read;
  std::string refused;  // its outcome for any bad JSON
};

template <class T>
std::string outcome(const Result<T>& result) {
  return result ? std::string() : result.error();
}

TEST(Readers, EachRefusesOverItsOwnLimitsWithItsOwnError) {
  const std::string decoding = "error decoding response body";
  const Reader readers[] = {
      {"enroll reply", json::limits::service_reply,
       R"({"server_url":"https://voroz.example","device_id":42,"device_name":"Bureau","agent_token":"tok",)"
       R"("sync_folder":"/srv/42","syncthing":{"folder_id":"f1","server_device_id":"SRV","server_addresses":[]}})",
       [](const std::string& body) { return outcome(enrollment::read_enroll_result(body)); }, decoding},
      {"service reply", json::limits::service_reply, R"({"code":"c"})",
       [](const std::string& body) { return outcome(enrollment::parse_reply(body)); }, decoding},
      {"folder status", json::limits::syncthing_reply, R"({"state":"idle","needFiles":0})",
       [](const std::string& body) { return outcome(syncthing::read_folder_counts(body)); }, decoding},
      {"connections", json::limits::syncthing_reply, R"({"connections":{"SRV":{"connected":true}}})",
       [](const std::string& body) {
         return syncthing::read_connected(body, "SRV") ? std::string() : std::string("not connected");
       },
       "not connected"},
      {"manifest", json::limits::manifest, R"({"version":"1.0.0","url":"https://u.example/p","signature":"c2ln"})",
       [](const std::string& body) { return outcome(updater::read_manifest(std::string_view(body))); },
       decoding},
      {"config.json", json::limits::config_file, creds::file_text(creds::LocalConfig{}),
       [](const std::string& body) {
         auto read = creds::read_config_text(body);
         return read ? std::string() : std::string("unreadable");
       },
       "unreadable"},
  };
  for (const Reader& r : readers) {
    ASSERT_EQ(r.read(r.body), "") << r.name;
    EXPECT_EQ(r.read(with_nested(r.body, r.limits.max_depth - 1)), "") << r.name << " at the depth";
    EXPECT_EQ(r.read(with_nested(r.body, r.limits.max_depth)), r.refused) << r.name << " one level over";
    EXPECT_EQ(r.read(padded(r.body, r.limits.max_bytes)), "") << r.name << " at the size";
    EXPECT_EQ(r.read(padded(r.body, r.limits.max_bytes + 1)), r.refused) << r.name << " one byte over";
  }
}

}  // namespace
}  // namespace zv
