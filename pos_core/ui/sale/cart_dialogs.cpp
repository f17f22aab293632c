/*
 * Shows the customer and discount dialogs and turns what is typed into a checked answer. Each ask
 * function fills a dialog struct from the order's JSON, shows it, and hands the struct and its
 * answer to closeWhenAnswered, whose task the caller awaits. Inside the dialog the response
 * handler checks the fields first: a bad entry writes to the problem label and keeps the window
 * open, while a good one or a cancel gives the answer and hides it. An empty optional as the
 * answer means the cashier backed out. The checks themselves are plain functions over strings and
 * need no widget.
 */
#include "pos_core/ui/sale/cart_dialogs.hpp"

#include <initializer_list>
#include <variant>

#include "pos_core/domain/gstin.hpp"
#include "pos_core/domain/text.hpp"
#include "pos_core/ui/sale/cart_view.hpp"
#include "pos_core/ui/shell/answer.hpp"
#include "pos_core/ui/shell/dialog_support.hpp"
#include "pos_core/ui/widgets/label_util.hpp"

namespace pos::ui {

namespace {

// Text made of blanks alone ends as none, the same as an empty field, so callers test only for
// presence.
std::optional<std::string> trimmedOrNone(const std::string& s) {
  std::string t(trimText(s));
  if (t.empty()) return std::nullopt;
  return t;
}

// ---- the customer dialog ----

struct CustomerDialog {
  // The handlers capture this, so the struct must keep its address while the dialog can respond;
  // the ask function holds it by unique_ptr, which lets ownership pass on without moving it.
  // Declared first, the dialog is destroyed last, after the widgets packed in it.
  Gtk::Dialog dialog;
  Gtk::Label heading{"Customer"};
  Gtk::Label phoneLabel{"Mobile (for WhatsApp e-bill)"};
  Gtk::Entry phone;
  Gtk::Label nameLabel{"Name"};
  Gtk::Entry nameEntry;
  Gtk::Label businessHeading{"For a business (B2B bill)"};
  Gtk::Label gstinLabel{"GSTIN"};
  Gtk::Entry gstin;
  Gtk::Label legalNameLabel{"Business name"};
  Gtk::Entry legalName;
  Gtk::Label addressLabel{"Address"};
  Gtk::Entry address;
  Gtk::Label problem;
  // None means cancelled. A CustomerAnswer whose fields are all none is different: the cashier
  // saved with everything cleared.
  Answer<std::optional<CustomerAnswer>> answer;

  explicit CustomerDialog(const Json& order) {
    dialog.set_title("Customer");
    dialog.set_default_size(380, -1);
    for (Gtk::Label* h : {&heading, &businessHeading}) {
      h->get_style_context()->add_class("quillo-heading");
      h->set_xalign(0);
    }
    businessHeading.set_margin_top(8);
    for (Gtk::Label* l : {&phoneLabel, &nameLabel, &gstinLabel, &legalNameLabel, &addressLabel}) {
      l->set_xalign(0);
      l->get_style_context()->add_class("quillo-field-label");
    }
    phone.set_input_purpose(Gtk::INPUT_PURPOSE_PHONE);
    // A GSTIN has 15 characters; the extra room lets one typed with a few blanks fit, and
    // customerAnswer settles the final form.
    gstin.set_max_length(20);
    gstin.set_width_chars(17);
    gstin.set_placeholder_text("29ABCDE1234F1Z5");
    const std::pair<Gtk::Entry*, const char*> fields[] = {{&phone, "customer_phone"},
                                                          {&nameEntry, "customer_name"},
                                                          {&gstin, "customer_gstin"},
                                                          {&legalName, "customer_legal_name"},
                                                          {&address, "customer_address"}};
    // The fields start from what the order holds, so a correction doesn't mean typing the rest
    // again. Enter in a field acts as Save, because OK is made the default response below.
    for (auto [entry, key] : fields) {
      entry->set_text(str(order, key));
      entry->set_activates_default(true);
    }
    name(phone, "Mobile (for WhatsApp e-bill)");
    name(nameEntry, "Name");
    name(gstin, "GSTIN");
    name(legalName, "Business name");
    name(address, "Address");
    problem.set_xalign(0);
    problem.set_line_wrap(true);
    problem.get_style_context()->add_class("quillo-error");
    // Keeps the show_all() at the end from revealing the empty message; only an explicit show()
    // does.
    problem.set_no_show_all(true);

    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(6);
    content->pack_start(heading, false, false, 4);
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&phoneLabel, &phone, &nameLabel, &nameEntry,
                                                              &businessHeading, &gstinLabel, &gstin, &legalNameLabel,
                                                              &legalName, &addressLabel, &address, &problem})
      content->pack_start(*w, false, false);
    dialog.add_button("Cancel", Gtk::RESPONSE_CANCEL);
    Gtk::Button* save = dialog.add_button("Save", Gtk::RESPONSE_OK);
    save->get_style_context()->add_class("suggested-action");
    dialog.set_default_response(Gtk::RESPONSE_OK);
    dialog.signal_response().connect([this](int r) {
      // Escape and closing the window arrive here too, with their own response codes, and count as
      // cancel.
      if (r != Gtk::RESPONSE_OK) {
        answer.give(std::nullopt);
        dialog.hide();
        return;
      }
      std::variant<CustomerAnswer, std::string> checked =
          customerAnswer(nameEntry.get_text(), phone.get_text(), gstin.get_text(), legalName.get_text(),
                         address.get_text());
      if (auto* why = std::get_if<std::string>(&checked)) {
        // Nothing is stored while the GSTIN is wrong; the cashier corrects it here.
        problem.set_text(*why);
        problem.show();
        // An error can only come up when a GSTIN was typed, so focus returns there even if it is
        // the business name or address that is missing.
        gstin.grab_focus();
        return;
      }
      answer.give(std::get<CustomerAnswer>(std::move(checked)));
      dialog.hide();
    });
    // Shows the content only. The window stays hidden until askCustomer has prepared it.
    content->show_all();
    phone.grab_focus();
  }
};

// ---- the discount dialog ----

struct DiscountDialog {
  Gtk::Dialog dialog;
  Gtk::Label heading{"Discount on food"};
  Gtk::Box presets{Gtk::ORIENTATION_HORIZONTAL, 8};
  // The box doesn't own its buttons, so they are kept here for as long as the dialog lives.
  std::vector<std::unique_ptr<Gtk::Button>> presetButtons;
  Gtk::Label percentLabel{"Percent"};
  Gtk::Box percentRow{Gtk::ORIENTATION_HORIZONTAL, 6};
  Gtk::Entry percent;
  Gtk::Label suffix{"%"};
  Gtk::Label limitText;
  Gtk::Label reasonLabel;
  Gtk::ComboBoxText reasonBox;
  Gtk::Label problem;
  // The index here is the row number in reasonBox, so both must keep the same order.
  std::vector<std::string> reasons;
  std::optional<std::string> reason;
  bool reasonRequired;
  Answer<std::optional<DiscountAnswer>> answer;

  // An empty reason in the order becomes none, so the checks are handed a missing reason and not
  // an empty text.
  DiscountDialog(const Json& order, const Json& boot, const std::optional<int64_t>& limit)
      : reasons(discountReasons(boot)), reason(str(order, "discount_reason").empty()
                                                    ? std::nullopt
                                                    : std::optional<std::string>(str(order, "discount_reason"))),
        reasonRequired(isTrue(boot, "discount_reason_required")) {
    dialog.set_title("Discount on food");
    dialog.set_default_size(380, -1);
    heading.get_style_context()->add_class("quillo-heading");
    heading.set_xalign(0);
    for (int p : {5, 10, 15, 20}) {
      auto b = std::make_unique<Gtk::Button>(std::to_string(p) + "%");
      name(*b, b->get_label());
      b->get_style_context()->add_class("quillo-filter-chip");
      // A preset only fills the field; the discount still goes through Apply and its checks.
      // Setting the text also fires the changed signal, which hides an old problem.
      b->signal_clicked().connect([this, p] { percent.set_text(std::to_string(p)); });
      presets.pack_start(*b, false, false);
      presetButtons.push_back(std::move(b));
    }
    percentLabel.set_xalign(0);
    percentLabel.get_style_context()->add_class("quillo-field-label");
    percent.set_input_purpose(Gtk::INPUT_PURPOSE_NUMBER);
    percent.set_text(discountFieldText(order));
    percent.set_activates_default(true);
    name(percent, "Percent");
    percentRow.pack_start(percent, true, true);
    percentRow.pack_start(suffix, false, false);
    limitText.set_text(discountLimitText(limit));
    limitText.set_xalign(0);
    limitText.set_line_wrap(true);
    limitText.get_style_context()->add_class("quillo-muted");

    Gtk::Box* content = dialog.get_content_area();
    content->set_border_width(16);
    content->set_spacing(8);
    content->pack_start(heading, false, false, 4);
    content->pack_start(presets, false, false);
    content->pack_start(percentLabel, false, false);
    content->pack_start(percentRow, false, false);
    content->pack_start(limitText, false, false);
    if (!reasons.empty()) {
      reasonLabel.set_text(reasonRequired ? "Reason (required)" : "Reason");
      reasonLabel.set_xalign(0);
      reasonLabel.get_style_context()->add_class("quillo-field-label");
      for (const std::string& r : reasons) reasonBox.append(r);
      // Selects the order's own reason before the changed handler is connected, so this doesn't
      // run it.
      for (size_t i = 0; i < reasons.size(); ++i)
        if (reason && reasons[i] == *reason) reasonBox.set_active(static_cast<int>(i));
      name(reasonBox, reasonLabel.get_text());
      reasonBox.signal_changed().connect([this] {
        int i = reasonBox.get_active_row_number();
        // The row number is -1 when nothing is selected, which must not be used as an index.
        if (i >= 0) reason = reasons[static_cast<size_t>(i)];
        problem.hide();
      });
      content->pack_start(reasonLabel, false, false);
      content->pack_start(reasonBox, false, false);
    }
    problem.set_xalign(0);
    problem.set_line_wrap(true);
    problem.get_style_context()->add_class("quillo-error");
    problem.set_no_show_all(true);
    content->pack_start(problem, false, false);
    percent.signal_changed().connect([this] { problem.hide(); });
    Gtk::Button* cancel = dialog.add_button("Cancel", Gtk::RESPONSE_CANCEL);
    name(*cancel, "Cancel");
    // GTK's predefined responses are negative, so 1 can't be mistaken for one of them.
    dialog.add_button("Remove", 1);
    Gtk::Button* apply = dialog.add_button("Apply", Gtk::RESPONSE_OK);
    apply->get_style_context()->add_class("suggested-action");
    dialog.set_default_response(Gtk::RESPONSE_OK);
    dialog.signal_response().connect([this](int r) {
      if (r == 1) {
        // Removing ignores the percent field and asks no reason, even where one is required for a
        // discount.
        answer.give(DiscountAnswer{0, std::nullopt});
      } else if (r == Gtk::RESPONSE_OK) {
        auto bps = applyDiscount(percent.get_text(), reasonRequired, reason);
        // applyDiscount gives no cause when it refuses, so discountProblem runs the same input
        // again to find it.
        if (!bps) {
          // The dialog stays open and says what is missing.
          std::string why = discountProblem(percent.get_text(), reasonRequired, reason);
          problem.set_text(why);
          name(problem, why);
          problem.show();
          // The text tells which field is at fault. The reason box can take focus only if there
          // were reasons to put in it.
          if (reasonRequired && !reasons.empty() && why == kDiscountNeedsReason) reasonBox.grab_focus();
          else percent.grab_focus();
          return;
        }
        answer.give(DiscountAnswer{*bps, reason});
      } else {
        answer.give(std::nullopt);
      }
      dialog.hide();
    });
    content->show_all();
    percent.grab_focus();
  }
};

}  // namespace

// Without a GSTIN nothing here fails, and a business name or address typed alone is kept. With
// one, the checks run in the order GSTIN, name, address, and the first failure is the one
// reported.
std::variant<CustomerAnswer, std::string> customerAnswer(const std::string& name, const std::string& phone,
                                                         const std::string& gstin, const std::string& legalName,
                                                         const std::string& address) {
  CustomerAnswer a{trimmedOrNone(name), trimmedOrNone(phone), std::nullopt, trimmedOrNone(legalName),
                   trimmedOrNone(address)};
  if (std::optional<std::string> code = trimmedOrNone(gstin)) {
    GstinCheck check = checkGstin(*code);
    if (!check.valid) return check.error;
    // The law asks a business's bill for its name and address beside its GSTIN.
    if (!a.legalName) return std::string("Enter the business name for a bill with a GSTIN.");
    if (!a.address) return std::string("Enter the business address for a bill with a GSTIN.");
    // Takes the checked form, not the typed one, and only after the name and address are known to
    // be there.
    a.gstin = check.gstin;
  }
  return a;
}

// Asks applyDiscount twice. The first call leaves the reason out, so a refusal there is the
// percentage's fault; if only the second refuses, the reason is missing. With both wrong, the
// percentage is reported first.
std::string discountProblem(const std::string& text, bool reasonRequired, const std::optional<std::string>& reason) {
  if (applyDiscount(text, false, std::nullopt)) {
    if (applyDiscount(text, reasonRequired, reason)) return {};
    return kDiscountNeedsReason;
  }
  return "Enter a discount from 0 to 100 %.";
}

Task<std::optional<CustomerAnswer>> askCustomer(Gtk::Widget& context, const Json& order) {
  auto d = std::make_unique<CustomerDialog>(order);
  prepareDialog(d->dialog, context);
  d->dialog.show();
  // Taken before the call below: arguments are evaluated in no fixed order, so reading d->answer
  // beside std::move(d) could go through an emptied pointer.
  auto answer = d->answer;
  return closeWhenAnswered(std::move(d), std::move(answer));
}

Task<std::optional<DiscountAnswer>> askDiscount(Gtk::Widget& context, const Json& order, const Json& boot,
                                                std::optional<int64_t> limit) {
  // The limit only makes the text under the field. It doesn't stop Apply; whether an approval is
  // needed is left to the caller.
  auto d = std::make_unique<DiscountDialog>(order, boot, limit);
  prepareDialog(d->dialog, context);
  d->dialog.show();
  // Read before d is moved, for the same reason as in askCustomer.
  auto answer = d->answer;
  return closeWhenAnswered(std::move(d), std::move(answer));
}


}  // namespace pos::ui
