// Documents by id: replacing keeps the position and takes the old document apart safely,
// however it is shaped.
#include <gtest/gtest.h>

#include "pos_core/data/doc_map.hpp"

using namespace pos;

namespace {

Json nested(int depth) {
  Json doc = Json::array();
  for (int i = 0; i < depth; ++i) doc = Json::array({std::move(doc), Json::object({{"k", "v"}})});
  return doc;
}

}  // namespace

TEST(DocMap, ReplacingKeepsThePositionAndTheNewDocumentWhole) {
  DocMap m;
  m.put("a", Json{{"id", "a"}, {"lines", Json::array({Json{{"qty", 1}, {"addons", Json::array({1, 2})}}})}});
  m.put("b", Json{{"id", "b"}});
  Json fresh{{"id", "a"}, {"lines", Json::array({Json{{"qty", 2}, {"addons", Json::array({3})}}})}};
  const Json expected = fresh;
  m.put("a", std::move(fresh));

  std::string order;
  for (auto& [id, doc] : m) order += id;
  EXPECT_EQ(order, "ab");
  EXPECT_EQ(*m.find("a"), expected);
}

// A server can send a document nested far deeper than ours; replacing it must not overflow the
// call stack, and neither may replacing something with it.
TEST(DocMap, ReplacesADocumentNestedAHundredThousandDeep) {
  DocMap m;
  m.put("deep", nested(100000));
  m.put("deep", Json{{"id", "deep"}});
  EXPECT_EQ(*m.find("deep"), (Json{{"id", "deep"}}));
  m.put("deep", nested(100000));
  m.put("deep", nested(3));
  EXPECT_EQ(*m.find("deep"), nested(3));
}
