/*
 * Checks catalogue entries and outlet settings and describes the first problem found, or gives
 * nullopt when there is none. catalogEntryProblem() goes from the general to the particular:
 * object, id, name, text sizes, then the rules of an item or a discount. The helpers hand a
 * problem up as soon as they meet it, and the phrase in `what` says whose field is at fault.
 */
#include "pos_core/domain/catalog.hpp"

#include "pos_core/domain/money.hpp"

namespace pos {

namespace {

using Problem = std::optional<std::string>;

// Every text of the value within kMaxTextBytes, all of them (keys included) within `budget`.
Problem textsProblem(const Json& v, size_t& budget) {
  // Compares before subtracting, because size_t would wrap: 12 taken from a budget of 10 would
  // leave a huge allowance instead of a refusal.
  auto spend = [&budget](size_t n) {
    if (n > budget) return false;
    budget -= n;
    return true;
  };
  if (v.is_string()) {
    const size_t n = v.get_ref<const std::string&>().size();
    if (n > kMaxTextBytes) return "a text of " + std::to_string(n) + " bytes";
    if (!spend(n)) return "more text than an entry may hold";
  } else if (v.is_object()) {
    // Keys draw on the same budget as values, and the recursion shares it by reference, so many
    // small texts in nested objects still add up. Numbers, booleans and nulls cost nothing.
    for (const auto& [key, member] : v.items()) {
      if (key.size() > kMaxNameBytes) return "a key of " + std::to_string(key.size()) + " bytes";
      if (!spend(key.size())) return "more text than an entry may hold";
      if (Problem p = textsProblem(member, budget)) return p;
    }
  } else if (v.is_array()) {
    for (const Json& element : v)
      if (Problem p = textsProblem(element, budget)) return p;
  }
  return std::nullopt;
}

Problem nameProblem(const Json& owner, const std::string& what) {
  const Json& name = field(owner, "name");
  // A missing name is accepted; only a wrong type or too great a length is a problem.
  if (name.is_null()) return std::nullopt;
  if (!name.is_string()) return what + "'s name is not a text";
  const size_t n = name.get_ref<const std::string&>().size();
  if (n > kMaxNameBytes) return what + "'s name is " + std::to_string(n) + " bytes long";
  return std::nullopt;
}

Problem idProblem(const Json& entry) {
  const Json& id = field(entry, "id");
  // Any integer will do as an id, zero and negatives included; a text must be non-empty and at
  // most kMaxNameBytes long.
  if (id.is_number_integer()) return std::nullopt;
  if (!id.is_string() || id.get_ref<const std::string&>().empty()) return "it has no id";
  if (id.get_ref<const std::string&>().size() > kMaxNameBytes) return "its id is too long";
  return std::nullopt;
}

// A price that may be missing or null, and otherwise whole paise from 0 to kMaxPaise.
Problem priceProblem(const Json& owner, const char* key, const std::string& what) {
  const Json& v = field(owner, key);
  if (v.is_null()) return std::nullopt;
  if (!wholeNumber(v, 0, kMaxPaise)) return what + "'s " + key + " is not a price (" + v.dump() + ")";
  return std::nullopt;
}

// "price" and each value of "prices".
Problem pricesProblem(const Json& owner, const std::string& what) {
  if (Problem p = priceProblem(owner, "price", what)) return p;
  const Json& prices = field(owner, "prices");
  if (prices.is_null()) return std::nullopt;
  if (!prices.is_object()) return what + "'s prices are not a list by order type";
  for (const auto& [type, price] : prices.items())
    if (!price.is_null() && !wholeNumber(price, 0, kMaxPaise))
      return what + "'s " + type + " price is not a price (" + price.dump() + ")";
  return std::nullopt;
}

// The list under `key`: missing, null, or a list of objects.
const Json* listOf(const Json& owner, const char* key, Problem& problem, const std::string& what) {
  // A null result means either no list or a bad one; `problem` tells them apart, so callers must
  // look at it after the call.
  const Json& list = field(owner, key);
  if (list.is_null()) return nullptr;
  if (!list.is_array()) {
    problem = what + "'s " + key + " are not a list";
    return nullptr;
  }
  // Every element is checked before the list is handed out, so callers can treat each one as an
  // object.
  for (const Json& e : list)
    if (!e.is_object()) {
      problem = what + "'s " + key + " hold something that is not an object";
      return nullptr;
    }
  return &list;
}

Problem itemProblem(const Json& item) {
  const std::string what = "the item";
  if (Problem p = pricesProblem(item, what)) return p;
  if (Problem p = priceProblem(item, "packaging_charge", what)) return p;
  // In basis points 500 is 5%, and the upper bound of 10000 is 100%.
  if (const Json& rate = field(item, "rate_bps"); !rate.is_null() && !wholeNumber(rate, 0, 10000))
    return "the item's rate_bps is not a GST rate (" + rate.dump() + ")";
  Problem problem;
  if (const Json* variants = listOf(item, "variants", problem, what))
    for (const Json& v : *variants) {
      const std::string variant = "a variant";
      if (Problem p = nameProblem(v, variant)) return p;
      if (Problem p = pricesProblem(v, variant)) return p;
    }
  // Has to come before the next listOf(), which can set a problem but does not clear one: a bad
  // "variants" list could otherwise have its message overwritten by one about the groups.
  if (problem) return problem;
  if (const Json* groups = listOf(item, "addon_groups", problem, what))
    for (const Json& g : *groups) {
      const std::string group = "an add-on group";
      if (Problem p = nameProblem(g, group)) return p;
      if (const Json* addons = listOf(g, "addons", problem, group))
        for (const Json& a : *addons) {
          const std::string addon = "an add-on";
          if (Problem p = nameProblem(a, addon)) return p;
          if (Problem p = priceProblem(a, "price", addon)) return p;
        }
      // The same variable serves the inner lists, so a bad "addons" list ends the check here,
      // before the next group can overwrite it.
      if (problem) return problem;
    }
  return problem;
}

}  // namespace

std::optional<std::string> catalogEntryProblem(std::string_view list, const Json& entry) {
  if (!entry.is_object()) return "it is not an object";
  if (Problem p = idProblem(entry)) return p;
  const std::string what = list == "items"        ? "the item"
                           : list == "categories" ? "the category"
                           : list == "tables"     ? "the table"
                           : list == "staff"      ? "the staff member"
                                                  : "the entry";
  // Runs before the text sizes, so an over-long name is reported as the name and not just as a
  // text of so many bytes.
  if (Problem p = nameProblem(entry, what)) return p;
  size_t budget = kMaxEntryBytes;
  if (Problem p = textsProblem(entry, budget)) return p;
  if (list == "items") return itemProblem(entry);
  if (list == "discounts") {
    const Json& value = field(entry, "value");
    // Written as !(x >= 0) so that NaN, for which the comparison is false, is refused along with
    // negatives.
    if (!value.is_null() && (!value.is_number() || !(value.get<double>() >= 0)))
      return "the discount's value is not a number from 0 up (" + value.dump() + ")";
  }
  return std::nullopt;
}

// Unlike a list entry, the outlet needs no id here; its texts get a full entry budget of their
// own.
std::optional<std::string> outletProblem(const Json& outlet) {
  if (!outlet.is_object()) return "it is not an object";
  if (Problem p = nameProblem(outlet, "the outlet")) return p;
  if (const Json& sc = field(outlet, "service_charge_bps"); !sc.is_null() && !wholeNumber(sc, 0, 10000))
    return "its service_charge_bps is not a rate (" + sc.dump() + ")";
  size_t budget = kMaxEntryBytes;
  return textsProblem(outlet, budget);
}

}  // namespace pos
