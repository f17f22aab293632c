// Strict readers for the calculation records' JSON form and small helpers shared by the
// domain's document functions. Every failure is a std::invalid_argument whose message names
// the offending field, so a tool can print it as one line.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "pos_core/core/json.hpp"

namespace pos {

// A quantity as a document stores it: an integer when whole, a double otherwise.
Json quantityJson(double qty);

namespace jsonio {

// The value under key, or nullptr when the key is missing or null.
const Json* find(const Json& obj, std::string_view key);

// Refuses a value that is not an object, or an object with a key outside `known`.
void expectObject(const Json& v, std::string_view path, std::initializer_list<std::string_view> known);

// An integer in [lo, hi]. A double is accepted only when it is whole and in range.
int64_t integer(const Json& v, std::string_view path, int64_t lo, int64_t hi);
// A finite number.
double number(const Json& v, std::string_view path);
bool flag(const Json& v, std::string_view path);
std::string text(const Json& v, std::string_view path);
// Text or null.
std::optional<std::string> optionalText(const Json& v, std::string_view path);

std::string join(std::string_view path, std::string_view key);
std::string index(std::string_view path, size_t i);

}  // namespace jsonio
}  // namespace pos
