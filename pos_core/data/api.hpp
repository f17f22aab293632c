// The back-office server client and its one error type.
#pragma once
#include <optional>
#include <stdexcept>
#include <string>

#include "pos_core/core/json.hpp"

namespace pos {

// Every failure of a server exchange, and every refusal the device raises in its place.
// Its text (what()) is `first()`: the text a notice shows.
class ApiError : public std::exception {
 public:
  ApiError(int status, std::string message, bool offline = false, Json errors = Json::object());

  const int status;           // HTTP status; 0 when no reply arrived or the device raised it
  const std::string message;  // the text to show
  const bool offline;         // true exactly when no reply arrived (time-out, no connection)
  const Json errors;          // the server's per-field errors: field -> list of texts (or any JSON)

  // The first element of the first non-empty list among the values of `errors`, as text;
  // `message` when there is none.
  const std::string& first() const noexcept { return _first; }
  const char* what() const noexcept override { return _first.c_str(); }

 private:
  std::string _first;
};

class Api {
 public:
  explicit Api(std::string baseUrl) : baseUrl(std::move(baseUrl)) {}

  std::string baseUrl;               // the server's base URL
  std::optional<std::string> token;  // the device token; none until paired
};

}  // namespace pos
