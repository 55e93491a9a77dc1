/*
 * Checks the two writers and the reader of the local config record. file_text lays out the eight
 * keys one per line with a two-space indent, reply_form gives the same keys on one compact line,
 * and read_config_text parses text back under strict rules. The writer tests compare whole texts
 * or single lines, then feed the written text back to the reader to show the record survives the
 * round trip. Each reader case pairs an input with the record it must give, or with nullopt where
 * the text must be refused.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "creds/config_text.hpp"

namespace zv::creds {
namespace {

// The text expected for a default LocalConfig: ten lines, no line feed after the closing brace,
// and the empty address list kept on its key's line as [].
const std::string default_text =
    "{\n"
    "  \"enrolled\": false,\n"
    "  \"sync_folder_path\": \"\",\n"
    "  \"device_id\": 0,\n"
    "  \"device_name\": \"\",\n"
    "  \"folder_id\": \"\",\n"
    "  \"server_device_id\": \"\",\n"
    "  \"server_addresses\": [],\n"
    "  \"syncthing_api_key\": \"\"\n"
    "}";

// The values are positional, in the order the writers put the keys out. The non-empty key lets the
// writer tests show that it comes out as an empty string.
LocalConfig enrolled_record() {
  return LocalConfig{true,
                     "/home/zo/Sync",
                     42,
                     "poste-zo",
                     "zv-folder",
                     "SRVID-1234",
                     {"tcp://192.0.2.1:22000", "dynamic"},
                     "key-in-memory"};
}

TEST(FileText, DefaultRecordIsExactlyTenLines) { EXPECT_EQ(file_text(LocalConfig{}), default_text); }

TEST(FileText, WritesAddressesOnTheirOwnLines) {
  // Addresses go one per line at four spaces, with a comma after all but the last, and the closing
  // bracket goes back to two spaces. The key held in memory is still written as "".
  EXPECT_EQ(file_text(enrolled_record()),
            "{\n"
            "  \"enrolled\": true,\n"
            "  \"sync_folder_path\": \"/home/zo/Sync\",\n"
            "  \"device_id\": 42,\n"
            "  \"device_name\": \"poste-zo\",\n"
            "  \"folder_id\": \"zv-folder\",\n"
            "  \"server_device_id\": \"SRVID-1234\",\n"
            "  \"server_addresses\": [\n"
            "    \"tcp://192.0.2.1:22000\",\n"
            "    \"dynamic\"\n"
            "  ],\n"
            "  \"syncthing_api_key\": \"\"\n"
            "}");
}

TEST(FileText, EscapesStringsAndKeepsSlashAndNonAscii) {
  struct Row {
    const char* name;
    std::string value;
    std::string written;
  };
  const Row rows[] = {
      {"quote_backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"short_escapes", "\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {"other_controls", std::string("\x01\x1f\x0b", 3) + std::string(1, '\0'), R"("\u0001\u001f\u000b\u0000")"},
      {"windows_path", R"(C:\Users\Zoé\Sync)", R"("C:\\Users\\Zoé\\Sync")"},
      {"slash_and_unicode", "/a/é€😀\x7f", "\"/a/é€😀\x7f\""},
  };
  for (const Row& row : rows) {
    LocalConfig config;
    config.device_name = row.value;
    const std::string text = file_text(config);
    // device_name is followed by folder_id, so its line must end with a comma. On failure the
    // message prints the row name and the whole text.
    EXPECT_NE(text.find("  \"device_name\": " + row.written + ",\n"), std::string::npos) << row.name << "\n" << text;
    // Reading back must give the exact bytes that were stored, with the escapes undone.
    auto back = read_config_text(text);
    ASSERT_TRUE(back) << row.name << ": " << back.error();
    EXPECT_EQ(back->device_name, row.value) << row.name;
  }
}

TEST(FileText, WritesDeviceIdInPlainDecimal) {
  // Both ends of the int64_t range must be written as plain digits and read back to the same
  // value.
  const std::pair<std::int64_t, const char*> rows[] = {
      {-42, "-42"},
      {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
  };
  for (auto [id, written] : rows) {
    LocalConfig config;
    config.device_id = id;
    EXPECT_NE(file_text(config).find(std::string("  \"device_id\": ") + written + ",\n"), std::string::npos);
    // value() throws if the read failed, and gtest reports that as a failure of this test.
    EXPECT_EQ(read_config_text(file_text(config)).value().device_id, id);
  }
}

TEST(ReplyForm, IsCompactAndNeverCarriesTheKey) {
  // The reply form has no blanks or line breaks and keeps the file's key order. It carries
  // syncthing_api_key only as an empty string.
  EXPECT_EQ(reply_form(enrolled_record()),
            R"({"enrolled":true,"sync_folder_path":"/home/zo/Sync","device_id":42,"device_name":"poste-zo",)"
            R"("folder_id":"zv-folder","server_device_id":"SRVID-1234",)"
            R"("server_addresses":["tcp://192.0.2.1:22000","dynamic"],"syncthing_api_key":""})");
  EXPECT_EQ(reply_form(LocalConfig{}),
            R"({"enrolled":false,"sync_folder_path":"","device_id":0,"device_name":"","folder_id":"",)"
            R"("server_device_id":"","server_addresses":[],"syncthing_api_key":""})");
}

struct ReadCase {
  const char* name;
  std::string text;
  std::optional<LocalConfig> read;  // nullopt: unreadable
};
// Test names carry the case name; the printout too.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }


// A default record with only device_id changed, for cases where the id is all that differs.
LocalConfig with_id(std::int64_t id) {
  LocalConfig config;
  config.device_id = id;
  return config;
}

// The eight keys with their default values, one of them written as `literal`.
std::string object_with(std::string_view key, std::string_view literal) {
  // These are the same order and defaults as default_text, so a key that matches no name gives a
  // text that reads as LocalConfig{}.
  const std::pair<std::string_view, std::string_view> defaults[] = {
      {"enrolled", "false"},      {"sync_folder_path", R"("")"}, {"device_id", "0"},
      {"device_name", R"("")"},   {"folder_id", R"("")"},        {"server_device_id", R"("")"},
      {"server_addresses", "[]"}, {"syncthing_api_key", R"("")"},
  };
  std::string out = "{";
  for (auto [name, value] : defaults) {
    // A comma goes before every pair but the first. After the first pair, out is longer than the
    // lone opening brace.
    if (out.size() > 1) out += ",";
    out += "\"" + std::string(name) + "\":" + std::string(name == key ? literal : value);
  }
  return out + "}";
}

class ReadConfigText : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadConfigText, FollowsTheStrictRules) {
  const ReadCase& c = GetParam();
  auto read = read_config_text(c.text);
  // A nullopt expectation means the reader must fail; otherwise it must succeed with a record
  // equal to the expected one.
  if (!c.read) {
    EXPECT_FALSE(read) << "read a text that must be refused";
  } else {
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, *c.read);
  }
}

// The name generator uses each case's name, so names must be unique and made only of letters,
// digits and underscores. Keys may come in any order, and unknown keys are skipped, even repeated
// ones or nested objects that hold known names. Every known key is required exactly once with its
// own type, and device_id must be a plain integer within int64_t. Only blanks may follow the
// value. A top-level array of exactly eight values in key order is read too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadConfigText,
    testing::Values(
        ReadCase{"default_layout", default_text, LocalConfig{}},
        ReadCase{"other_order_with_extra_keys",
                 R"({"x":{"enrolled":"no","deep":[{"device_id":1.5}]},"syncthing_api_key":"k","server_addresses":["a"],)"
                 R"("device_id":7,"x":1,"folder_id":"f","enrolled":true,"device_name":"n","server_device_id":"s",)"
                 R"("sync_folder_path":"/p","x":null})",
                 LocalConfig{true, "/p", 7, "n", "f", "s", {"a"}, "k"}},
        ReadCase{"no_server_addresses",
                 R"({"enrolled":false,"sync_folder_path":"","device_id":0,"device_name":"","folder_id":"",)"
                 R"("server_device_id":"","syncthing_api_key":""})",
                 std::nullopt},
        ReadCase{"device_id_with_fraction", object_with("device_id", "1.0"), std::nullopt},
        ReadCase{"device_id_with_exponent", object_with("device_id", "1e0"), std::nullopt},
        ReadCase{"device_id_negative", object_with("device_id", "-7"), with_id(-7)},
        ReadCase{"enrolled_as_string", object_with("enrolled", R"("true")"), std::nullopt},
        ReadCase{"null_value", object_with("sync_folder_path", "null"), std::nullopt},
        ReadCase{"null_address", object_with("server_addresses", "[null]"), std::nullopt},
        ReadCase{"address_not_a_string", object_with("server_addresses", R"(["a",1])"), std::nullopt},
        ReadCase{"addresses_as_string", object_with("server_addresses", R"("a")"), std::nullopt},
        ReadCase{"enrolled_twice", R"({"enrolled":false,)" + object_with("", "").substr(1), std::nullopt},
        ReadCase{"unknown_key_twice", R"({"x":1,"x":2,)" + object_with("", "").substr(1), LocalConfig{}},
        ReadCase{"text_after_brace", default_text + "x", std::nullopt},
        ReadCase{"second_value", default_text + "{}", std::nullopt},
        ReadCase{"blanks_after_brace", default_text + " \n\t\r\n", LocalConfig{}},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF" + default_text, std::nullopt},
        ReadCase{"invalid_utf8", object_with("device_name", "\"\xff\""), std::nullopt},
        ReadCase{"utf8_outside_strings", object_with("device_id", "\xc3\xa9"), std::nullopt},
        ReadCase{"array_of_eight", R"([true,"/p",-3,"n","f","s",["a","b"],"k"])",
                 LocalConfig{true, "/p", -3, "n", "f", "s", {"a", "b"}, "k"}},
        ReadCase{"array_of_seven", R"([true,"/p",-3,"n","f","s",["a","b"]])", std::nullopt},
        ReadCase{"array_of_nine", R"([true,"/p",-3,"n","f","s",["a","b"],"k",1])", std::nullopt},
        ReadCase{"array_with_wrong_type", R"([true,"/p","3","n","f","s",["a","b"],"k"])", std::nullopt},
        ReadCase{"int64_max", object_with("device_id", "9223372036854775807"), with_id(9223372036854775807)},
        ReadCase{"int64_max_plus_one", object_with("device_id", "9223372036854775808"), std::nullopt},
        ReadCase{"int64_min", object_with("device_id", "-9223372036854775808"),
                 with_id(std::numeric_limits<std::int64_t>::min())},
        ReadCase{"empty_text", "", std::nullopt}, ReadCase{"null_text", "null", std::nullopt}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zv::creds
