#pragma once
#include <optional>
#include <string>

namespace pos {

// The key-value settings of the device (server URL, token, printer settings, …). The local
// database implements it; layers below the store (printing) see only this.
class KeyValueStore {
 public:
  virtual ~KeyValueStore() = default;
  virtual std::optional<std::string> kv(const std::string& key) = 0;
  virtual void setKv(const std::string& key, const std::string& value) = 0;
};

}  // namespace pos
