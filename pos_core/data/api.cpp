#include "pos_core/data/api.hpp"

namespace pos {

namespace {

std::string firstError(const Json& errors, const std::string& fallback) {
  if (!errors.is_object()) return fallback;
  for (auto& [field, value] : errors.items()) {
    if (value.is_array() && !value.empty()) {
      const Json& e = value.front();
      return e.is_string() ? e.get<std::string>() : e.dump();
    }
  }
  return fallback;
}

}  // namespace

ApiError::ApiError(int status, std::string message, bool offline, Json errors)
    : status(status),
      message(std::move(message)),
      offline(offline),
      errors(errors.is_object() ? std::move(errors) : Json::object()),
      _first(firstError(this->errors, this->message)) {}

}  // namespace pos
