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
      _entries[it->second].second = std::move(doc);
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
  std::vector<Entry> _entries;
  std::unordered_map<std::string, size_t> _index;
};

}  // namespace pos
