// The cart's two dialogs: the customer (with a business's GSTIN, name and address for a B2B bill)
// and the discount on food.
#pragma once
#include <gtkmm.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "pos_core/core/json.hpp"
#include "pos_core/core/task.hpp"

namespace pos::ui {

struct CustomerAnswer {
  std::optional<std::string> name, phone;
  // A business buyer: the GSTIN as checked (capitals, no blanks), its name and address.
  std::optional<std::string> gstin, legalName, address;
};

// What the customer dialog's fields make: the answer to store, or the text that says what is wrong
// (a GSTIN that fails its check, or one without the business's name and address). Empty fields
// are none; blanks around a field are dropped.
std::variant<CustomerAnswer, std::string> customerAnswer(const std::string& name, const std::string& phone,
                                                         const std::string& gstin, const std::string& legalName,
                                                         const std::string& address);

Task<std::optional<CustomerAnswer>> askCustomer(Gtk::Widget& context, const Json& order);

struct DiscountAnswer {
  int64_t bps;
  std::optional<std::string> reason;
};

inline constexpr const char* kDiscountNeedsReason = "Choose a reason: this outlet asks one for every discount.";

// What keeps "Apply" from applying the typed percentage, in the dialog's words; empty when it
// applies.
std::string discountProblem(const std::string& text, bool reasonRequired, const std::optional<std::string>& reason);

Task<std::optional<DiscountAnswer>> askDiscount(Gtk::Widget& context, const Json& order, const Json& boot,
                                                std::optional<int64_t> limit);

}  // namespace pos::ui
