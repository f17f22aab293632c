#include "pos_core/data/api.hpp"

#include <gtest/gtest.h>

using namespace pos;

TEST(ApiError, FirstIsTheFirstTextOfTheFirstNonEmptyList) {
  struct Case {
    const char* name;
    Json errors;
    const char* first;
  };
  const Case cases[] = {
      {"no errors", Json::object(), "The given data was invalid."},
      {"first non-empty list wins",
       Json::parse(R"({"phone":[],"name":["Name is required","Name is too long"],"pin":["PIN"]})"),
       "Name is required"},
      {"values that are not lists are passed over", Json::parse(R"({"a":"text","b":{"c":["x"]},"d":["y"]})"), "y"},
      {"a non-text element in its text form", Json::parse(R"({"qty":[5]})"), "5"},
      {"only empty lists", Json::parse(R"({"a":[],"b":[]})"), "The given data was invalid."},
      {"errors that are not an object", Json::array({"x"}), "The given data was invalid."},
  };
  for (auto& c : cases) {
    ApiError e(422, "The given data was invalid.", false, c.errors);
    EXPECT_EQ(e.first(), c.first) << c.name;
    EXPECT_STREQ(e.what(), c.first) << c.name;
    EXPECT_TRUE(e.errors.is_object()) << c.name;
  }
}

TEST(ApiError, DeviceRaisedAndOfflineErrors) {
  ApiError offline(0, "You are offline", true);
  EXPECT_EQ(offline.status, 0);
  EXPECT_TRUE(offline.offline);
  EXPECT_TRUE(offline.errors.empty());
  EXPECT_STREQ(offline.what(), "You are offline");
  try {
    throw ApiError(0, "Bill the order first");
  } catch (const std::exception& e) {  // a notice shows what() of any failure
    EXPECT_STREQ(e.what(), "Bill the order first");
  }
}
