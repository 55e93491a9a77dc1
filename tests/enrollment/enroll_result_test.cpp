// The enrollment reply reader: what it accepts, what it refuses.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "enrollment/enroll_result.hpp"

namespace zv::enrollment {
namespace {

// A reply holding all five top-level values plus the syncthing object, which carries the folder,
// the server device and a two-address list.
constexpr std::string_view full_body =
    R"({"server_url":"https://voroz.example","device_id":42,"device_name":"Bureau","agent_token":"tok",)"
    R"("sync_folder":"/srv/42","syncthing":{"folder_id":"f1","server_device_id":"SRV",)"
    R"("server_addresses":["tcp://10.0.0.1:22000","quic://10.0.0.1:22000"]}})";

// Field for field, the record that full_body describes.
EnrollResult full_result() {
  return EnrollResult{
      .server_url = "https://voroz.example",
      .device_id = 42,
      .device_name = "Bureau",
      .agent_token = "tok",
      .sync_folder = "/srv/42",
      .syncthing = {.folder_id = "f1",
                    .server_device_id = "SRV",
                    .server_addresses = {"tcp://10.0.0.1:22000", "quic://10.0.0.1:22000"}},
  };
}

// The full body with one piece replaced.
std::string with(std::string_view from, std::string_view to) {
  // Replaces only the first occurrence. A from that is not found fails the test and leaves the
  // body unchanged, so a mistyped case cannot pass silently.
  std::string body(full_body);
  auto at = body.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) body.replace(at, from.size(), to);
  return body;
}

// One accepted case: its name, the reply body and the record it must give.
struct Accepted {
  const char* name;
  std::string body;
  EnrollResult expected;
};

class EnrollResultAccepted : public testing::TestWithParam<Accepted> {};

// The error text is streamed only when the read fails.
TEST_P(EnrollResultAccepted, GivesTheRecord) {
  auto result = read_enroll_result(GetParam().body);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result, GetParam().expected);
}

// full_result with only device_id changed.
EnrollResult with_device_id(std::int64_t id) {
  auto r = full_result();
  r.device_id = id;
  return r;
}

// full_result with an empty address list.
EnrollResult without_addresses() {
  auto r = full_result();
  r.syncthing.server_addresses.clear();
  return r;
}

EnrollResult with_empty_texts() {
  auto r = full_result();
  // Assignment chains right to left, so every listed text becomes empty.
  r.server_url = r.device_name = r.agent_token = r.sync_folder = "";
  r.syncthing.folder_id = r.syncthing.server_device_id = "";
  return r;
}

// Keys may come in any order. Unknown keys are skipped whatever their value, including one that
// differs from a known key only in case, and keys are matched after their escapes are undone. An
// array may stand in for either object, six values outside or three inside in field order, and the
// two forms may mix at either level. Blanks may surround the value, device_id spans the whole
// int64_t range, and text escapes are decoded into UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnrollResultAccepted,
    testing::Values(
        Accepted{"object", std::string(full_body), full_result()},
        Accepted{"keys_in_another_order",
                 R"({"syncthing":{"server_addresses":["tcp://10.0.0.1:22000","quic://10.0.0.1:22000"],)"
                 R"("server_device_id":"SRV","folder_id":"f1"},"sync_folder":"/srv/42","agent_token":"tok",)"
                 R"("device_name":"Bureau","device_id":42,"server_url":"https://voroz.example"})",
                 full_result()},
        Accepted{"unknown_keys_skipped_whatever_their_values",
                 with(R"("device_id":42,)",
                      R"("extra":null,"device_id":42,"extra":{"a":[1,2.5,true]},"Device_id":"x",)"),
                 full_result()},
        Accepted{"unknown_key_inside_syncthing", with(R"("folder_id":"f1",)", R"("folder_id":"f1","x":[1.5e3,{"y":null}],)"),
                 full_result()},
        Accepted{"escaped_key_matches_after_unescaping", with(R"("device_id")", R"("device\u005fid")"),
                 full_result()},
        Accepted{"empty_address_list",
                 with(R"(["tcp://10.0.0.1:22000","quic://10.0.0.1:22000"])", "[]"), without_addresses()},
        Accepted{"empty_texts",
                 R"({"server_url":"","device_id":42,"device_name":"","agent_token":"","sync_folder":"",)"
                 R"("syncthing":{"folder_id":"","server_device_id":"","server_addresses":[]}})",
                 [] {
                   // The empty_texts body also has an empty address list, which with_empty_texts
                   // would have kept.
                   auto r = with_empty_texts();
                   r.syncthing.server_addresses.clear();
                   return r;
                 }()},
        Accepted{"arrays_of_six_and_three",
                 R"(["https://voroz.example",42,"Bureau","tok","/srv/42",)"
                 R"(["f1","SRV",["tcp://10.0.0.1:22000","quic://10.0.0.1:22000"]]])",
                 full_result()},
        Accepted{"array_outside_object_inside",
                 R"(["https://voroz.example",42,"Bureau","tok","/srv/42",)"
                 R"({"folder_id":"f1","server_device_id":"SRV","server_addresses":["tcp://10.0.0.1:22000","quic://10.0.0.1:22000"]}])",
                 full_result()},
        Accepted{"object_outside_array_inside",
                 with(R"({"folder_id":"f1","server_device_id":"SRV",)"
                      R"("server_addresses":["tcp://10.0.0.1:22000","quic://10.0.0.1:22000"]})",
                      R"(["f1","SRV",["tcp://10.0.0.1:22000","quic://10.0.0.1:22000"]])"),
                 full_result()},
        Accepted{"trailing_line_feed", std::string(full_body) + "\n", full_result()},
        Accepted{"trailing_blanks", " \t" + std::string(full_body) + " \t\r\n", full_result()},
        Accepted{"negative_id", with(R"("device_id":42)", R"("device_id":-7)"), with_device_id(-7)},
        Accepted{"largest_id", with(R"("device_id":42)", R"("device_id":9223372036854775807)"),
                 with_device_id(INT64_MAX)},
        Accepted{"smallest_id", with(R"("device_id":42)", R"("device_id":-9223372036854775808)"),
                 with_device_id(INT64_MIN)},
        Accepted{"non_ascii_text", with(R"("Bureau")", R"("Bureau d'\u00c9lise ✓")"),
                 [] {
                   // The escaped capital in the body arrives as its UTF-8 character, and the raw
                   // non-ASCII check mark passes through unchanged.
                   auto r = full_result();
                   r.device_name = "Bureau d'Élise ✓";
                   return r;
                 }()}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  std::string body;
};

class EnrollResultRefused : public testing::TestWithParam<Refused> {};

// Every refusal gives the same message, whatever the fault.
TEST_P(EnrollResultRefused, GivesTheDecodingError) {
  auto result = read_enroll_result(GetParam().body);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "error decoding response body");
}

// A missing or repeated known key is refused at either level, even when the repeat is spelled with
// an escape. So are null where a text, list or object is needed, and a device_id that is a string,
// a boolean, has a fraction or exponent, or lies outside int64_t. Arrays of the wrong length or
// order are refused, as is anything after the value but spaces, tabs, CR or LF, form feed and NUL
// included. An empty or blank body, a top-level text or null, truncation and invalid UTF-8 in a
// text are refused too.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnrollResultRefused,
    testing::Values(
        Refused{"missing_key", with(R"("agent_token":"tok",)", "")},
        Refused{"missing_syncthing", with(R"(,"syncthing":{"folder_id":"f1","server_device_id":"SRV",)"
                                          R"("server_addresses":["tcp://10.0.0.1:22000","quic://10.0.0.1:22000"]})",
                                          "")},
        Refused{"missing_key_inside_syncthing", with(R"("server_device_id":"SRV",)", "")},
        Refused{"key_in_another_case_only", with(R"("device_id")", R"("Device_id")")},
        Refused{"repeated_key", with(R"("agent_token":"tok",)", R"("agent_token":"tok","agent_token":"tok",)")},
        Refused{"repeated_key_inside_syncthing", with(R"("folder_id":"f1",)", R"("folder_id":"f1","folder_id":"f2",)")},
        Refused{"repeated_key_by_escape", with(R"("agent_token":"tok",)", R"("agent_token":"tok","agent\u005ftoken":"t",)")},
        Refused{"null_sync_folder", with(R"("/srv/42")", "null")},
        Refused{"null_syncthing", R"({"server_url":"u","device_id":1,"device_name":"n","agent_token":"t",)"
                                  R"("sync_folder":"s","syncthing":null})"},
        Refused{"null_address", with(R"("tcp://10.0.0.1:22000")", "null")},
        Refused{"id_as_string", with(R"("device_id":42)", R"("device_id":"42")")},
        Refused{"id_with_fraction", with(R"("device_id":42)", R"("device_id":12.0)")},
        Refused{"id_with_exponent", with(R"("device_id":42)", R"("device_id":1e2)")},
        Refused{"id_above_range", with(R"("device_id":42)", R"("device_id":9223372036854775808)")},
        Refused{"id_below_range", with(R"("device_id":42)", R"("device_id":-9223372036854775809)")},
        Refused{"id_far_above_range", with(R"("device_id":42)", R"("device_id":18446744073709551616)")},
        Refused{"id_boolean", with(R"("device_id":42)", R"("device_id":true)")},
        Refused{"text_as_number", with(R"("Bureau")", "7")},
        Refused{"addresses_as_text", with(R"(["tcp://10.0.0.1:22000","quic://10.0.0.1:22000"])", R"("tcp://x")")},
        Refused{"address_as_number", with(R"("quic://10.0.0.1:22000")", "5")},
        Refused{"syncthing_as_text", R"({"server_url":"u","device_id":1,"device_name":"n","agent_token":"t",)"
                                     R"("sync_folder":"s","syncthing":"x"})"},
        Refused{"array_of_five", R"(["u",1,"n","t","s"])"},
        Refused{"array_of_seven", R"(["u",1,"n","t","s",["f","d",[]],"extra"])"},
        Refused{"inner_array_of_two", R"(["u",1,"n","t","s",["f","d"]])"},
        Refused{"inner_array_of_four", R"(["u",1,"n","t","s",["f","d",[],"x"]])"},
        Refused{"array_with_wrong_order", R"([1,"u","n","t","s",["f","d",[]]])"},
        Refused{"trailing_letter", std::string(full_body) + "x"},
        Refused{"trailing_second_value", std::string(full_body) + "\n{}"},
        Refused{"trailing_form_feed", std::string(full_body) + "\f"},
        Refused{"trailing_nul", std::string(full_body) + std::string(1, '\0')},
        Refused{"nul_then_garbage", std::string(full_body) + std::string(1, '\0') + "garbage"},
        Refused{"trailing_comma", std::string(full_body) + ","},
        Refused{"empty_body", ""},
        Refused{"blanks_only", " \n"},
        Refused{"html", "<!DOCTYPE html><html><body>Maintenance</body></html>"},
        Refused{"top_level_text", R"("ok")"},
        Refused{"top_level_null", "null"},
        Refused{"truncated", std::string(full_body.substr(0, full_body.size() - 1))},
        Refused{"invalid_utf8_in_text", with("Bureau", "Bur\xff" "eau")}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::enrollment
