// Documents by id, iterated in insertion order.
#pragma once
#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pos_core/core/json.hpp"

namespace pos {

// A table's order is the first open one in insertion order, so order matters. Replacing a
// document keeps its position. Pointers handed out stay valid until the next put or erase.
class DocMap {
 public:
  using Entry = std::pair<std::string, Json>;

  const Json* find(const std::string& id) const {
    auto it = _index.find(id);
    return it == _index.end() ? nullptr : &_entries[it->second].second;
  }
  bool contains(const std::string& id) const { return _index.count(id) != 0; }
  void put(const std::string& id, Json doc) {
    auto [it, added] = _index.try_emplace(id, _entries.size());
    if (added)
      _entries.emplace_back(id, std::move(doc));
    else
      replace(_entries[it->second].second, std::move(doc));
  }
  // Puts `doc` in the place of the stored document with this id and hands that one back in
  // `doc`. False, with nothing changed, when there is none.
  bool exchange(const std::string& id, Json& doc) {
    auto it = _index.find(id);
    if (it == _index.end()) return false;
    _entries[it->second].second.swap(doc);
    return true;
  }
  bool erase(const std::string& id) {
    auto it = _index.find(id);
    if (it == _index.end()) return false;
    size_t at = it->second;
    _index.erase(it);
    _entries.erase(_entries.begin() + static_cast<std::ptrdiff_t>(at));
    for (size_t i = at; i < _entries.size(); ++i) _index[_entries[i].first] = i;
    return true;
  }
  void clear() {
    _entries.clear();
    _index.clear();
  }
  size_t size() const { return _entries.size(); }
  bool empty() const { return _entries.empty(); }
  auto begin() const { return _entries.cbegin(); }
  auto end() const { return _entries.cend(); }

 private:
  // The replaced document is taken apart leaf first. The library's own teardown moves every
  // member of every list and object onto a stack before freeing it, which costs as much again
  // as making the document did. Deeper than any document of ours, the library's teardown takes
  // over: it needs no call stack.
  static void takeApart(Json& doc, int depth = 8) {
    if (depth == 0) return;
    if (doc.is_array()) {
      auto& list = doc.get_ref<Json::array_t&>();
      for (Json& e : list) takeApart(e, depth - 1);
      list.clear();
    } else if (doc.is_object()) {
      auto& members = doc.get_ref<Json::object_t&>();
      for (auto& member : members) takeApart(member.second, depth - 1);
      members.clear();
    }
  }
  static void replace(Json& old, Json&& doc) {
    takeApart(old);
    old = std::move(doc);
  }

  std::vector<Entry> _entries;
  std::unordered_map<std::string, size_t> _index;
};

}  // namespace pos
