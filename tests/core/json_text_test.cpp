// The fast JSON writer gives exactly the library's text, so stored rows read back unchanged.
#include <gtest/gtest.h>

#include "pos_core/core/json_text.hpp"

using namespace pos;

TEST(JsonText, WritesExactlyWhatDumpWrites) {
  const char* cases[] = {
      R"(null)",
      R"(true)",
      R"([false, 0, -1, 9223372036854775807, -9223372036854775808, 18446744073709551615])",
      R"([0.5, 2.0, 1e-7, 123456.789, -0.0, 1.7976931348623157e308])",
      R"(["", "plain", "quote \" and back\\slash", "tab\tnew\nline", "\u0001\u001f\u007f"])",
      R"(["Paneer \u0915\u0947 \u0938\u093e\u0925", "caf\u00e9 \u20b9450", "\ud83c\udf55 pizza"])",
      R"({"a": {"b": [1, {"c": null}], "": "empty key", "k\"ey": 1, "\u20b9": "rupee key"}})",
      R"({"lines": [], "addons": {}, "qty": 1.5, "id": "01a27b42-8101-7625-920e-03960e0fbc87"})",
  };
  for (const char* text : cases) {
    Json v = Json::parse(text);
    EXPECT_EQ(jsonText(v), v.dump()) << text;
  }
}

// Strings are checked several bytes at a time; a byte that needs escaping must be found
// wherever it sits, at the edges of each block and in the tail.
TEST(JsonText, EscapesAByteThatNeedsItAtEveryPosition) {
  const std::string specials[] = {"\"", "\\", std::string(1, '\0'), "\x01", "\x1f", "\x7f", "\u00e9", "\u20b9"};
  for (const std::string& special : specials)
    for (size_t length : {1u, 7u, 8u, 9u, 16u, 17u, 23u})
      for (size_t at = 0; at < length; ++at) {
        std::string s(length, 'a');
        s.replace(at, 1, special);
        EXPECT_EQ(jsonText(Json(s)), Json(s).dump()) << "byte " << int(static_cast<unsigned char>(special[0]))
                                                     << " at " << at << " of " << length;
      }
  // The bytes just inside the plain range stay as they are.
  std::string edges = " !#[]~ !#[]~ !#[]~";
  EXPECT_EQ(jsonText(Json(edges)), "\"" + edges + "\"");
}

TEST(JsonText, InvalidUtf8IsRefusedAsTheLibraryRefusesIt) {
  Json v = Json::array({std::string("ok"), std::string("bad \xC3\x28 text")});
  EXPECT_THROW(jsonText(v), Json::type_error);
  Json key = Json::object();
  key[std::string("k\xFF")] = 1;
  EXPECT_THROW(jsonText(key), Json::type_error);
}
