// The demo outlet: a Bengaluru restaurant with a full menu, two floors of tables, four staff
// and an owner account. Ids are readable slugs so demos and operator commands can name them.
#include <cctype>
#include <map>

#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace backoffice {

namespace {

// Links the seeder and the check: seedDemo stores the outlet under this id and hasDemoOutlet looks
// up the same one. If it changes, a database seeded earlier is no longer recognised as holding the
// demo. It is also the outlet id on each catalog entry, staff record and change-log entry that
// seedDemo writes.
constexpr const char* kOutletId = "outlet-spice-route";

// One row per menu category. The rows are filled by position, and the fields are all the same
// pointer type, so two swapped values would still compile.
struct Cat {
  const char* id;
  const char* name;
  const char* color;
  // Matched by text with the station of a printer in seedDemo: "kitchen", "tandoor" and "bar" each
  // have one there, while "none" on the retail category has no printer.
  const char* station;
};

// Array order is menu order, since seedDemo passes each row's index as its position. Each id here
// must also match the cat text of the items below; nothing checks that link, so a renamed id would
// leave its items pointing at a category that does not exist.
const Cat kCategories[] = {
    {"cat-starters", "Starters", "#E4572E", "kitchen"},   {"cat-tandoor", "Tandoor", "#F29E4C", "tandoor"},
    {"cat-mains", "Main Course", "#6C3BEA", "kitchen"},   {"cat-breads", "Breads", "#C9A227", "tandoor"},
    {"cat-rice", "Rice & Biryani", "#2E86AB", "kitchen"}, {"cat-desserts", "Desserts", "#D1495B", "kitchen"},
    {"cat-beverages", "Beverages", "#17BEBB", "bar"},     {"cat-retail", "Packaged & Retail", "#5C6770", "none"},
};

// One row per dish or packaged product, turned into a stored document by itemDoc. The name does
// more than label: it gives the id, marks goods sold by weight and selects variants and add-ons,
// so renaming a dish can change all of these.
struct Item {
  const char* cat;
  const char* name;
  // In paise, so 19000 is ₹190.
  int64_t price;
  // In basis points, so 500 is 5 % and 1800 is 18 %.
  int rate;
  const char* hsn;
  // In paise like the price; 1000 is ₹10, and 0 is written out as a zero charge rather than left
  // out.
  int64_t packaging;
  int64_t takeaway;  // 0: no own price
};

// Restaurant service is 5 % GST under SAC 996331; packaged goods carry their own rates.
const Item kItems[] = {
    {"cat-starters", "Veg Spring Rolls", 19000, 500, "996331", 1000, 0},
    {"cat-starters", "Gobi Manchurian", 21000, 500, "996331", 1000, 22000},
    {"cat-starters", "Chilli Paneer", 26000, 500, "996331", 1000, 27000},
    {"cat-starters", "Hara Bhara Kebab", 22000, 500, "996331", 1000, 0},
    {"cat-starters", "Chicken 65", 28000, 500, "996331", 1000, 29000},
    {"cat-starters", "Masala Papad", 6000, 500, "996331", 0, 0},
    {"cat-starters", "Crispy Corn", 19000, 500, "996331", 1000, 0},
    {"cat-starters", "Apollo Fish", 34000, 500, "996331", 1500, 0},
    {"cat-tandoor", "Paneer Tikka", 28000, 500, "996331", 1000, 0},
    {"cat-tandoor", "Tandoori Chicken", 36000, 500, "996331", 1500, 38000},
    {"cat-tandoor", "Chicken Malai Tikka", 34000, 500, "996331", 1000, 0},
    {"cat-tandoor", "Mutton Seekh Kebab", 39000, 500, "996331", 1000, 0},
    {"cat-tandoor", "Tandoori Pomfret (per kg)", 180000, 500, "996331", 2000, 0},
    {"cat-tandoor", "Mushroom Tikka", 24000, 500, "996331", 1000, 0},
    {"cat-tandoor", "Afghani Chicken", 37000, 500, "996331", 1500, 0},
    {"cat-mains", "Paneer Butter Masala", 29000, 500, "996331", 1500, 30000},
    {"cat-mains", "Dal Makhani", 24000, 500, "996331", 1500, 25000},
    {"cat-mains", "Butter Chicken", 34000, 500, "996331", 1500, 36000},
    {"cat-mains", "Kadai Paneer", 28000, 500, "996331", 1500, 0},
    {"cat-mains", "Chicken Chettinad", 33000, 500, "996331", 1500, 0},
    {"cat-mains", "Mutton Rogan Josh", 42000, 500, "996331", 1500, 0},
    {"cat-mains", "Palak Paneer", 27000, 500, "996331", 1500, 0},
    {"cat-mains", "Chana Masala", 21000, 500, "996331", 1500, 0},
    {"cat-mains", "Malabar Fish Curry", 38000, 500, "996331", 1500, 0},
    {"cat-mains", "Mixed Veg Kolhapuri", 23000, 500, "996331", 1500, 0},
    {"cat-breads", "Tandoori Roti", 4000, 500, "996331", 0, 0},
    {"cat-breads", "Butter Naan", 6000, 500, "996331", 0, 0},
    {"cat-breads", "Garlic Naan", 7000, 500, "996331", 0, 0},
    {"cat-breads", "Lachha Paratha", 6500, 500, "996331", 0, 0},
    {"cat-breads", "Cheese Kulcha", 9000, 500, "996331", 0, 0},
    {"cat-breads", "Missi Roti", 5500, 500, "996331", 0, 0},
    {"cat-rice", "Hyderabadi Chicken Biryani", 32000, 500, "996331", 2000, 34000},
    {"cat-rice", "Veg Dum Biryani", 26000, 500, "996331", 2000, 0},
    {"cat-rice", "Mutton Biryani", 42000, 500, "996331", 2000, 0},
    {"cat-rice", "Jeera Rice", 15000, 500, "996331", 1000, 0},
    {"cat-rice", "Steamed Rice", 12000, 500, "996331", 1000, 0},
    {"cat-rice", "Curd Rice", 16000, 500, "996331", 1000, 0},
    {"cat-rice", "Veg Pulao", 19000, 500, "996331", 1000, 0},
    {"cat-desserts", "Gulab Jamun (2 pcs)", 9000, 500, "996331", 500, 0},
    {"cat-desserts", "Rasmalai", 12000, 500, "996331", 500, 0},
    {"cat-desserts", "Gajar Halwa", 13000, 500, "996331", 500, 0},
    {"cat-desserts", "Kulfi Falooda", 15000, 500, "996331", 500, 0},
    {"cat-desserts", "Sizzling Brownie", 22000, 500, "996331", 0, 0},
    {"cat-desserts", "Kaju Katli (per kg)", 120000, 500, "996331", 0, 0},
    {"cat-beverages", "Masala Chai", 5000, 500, "996331", 0, 0},
    {"cat-beverages", "Filter Coffee", 6000, 500, "996331", 0, 0},
    {"cat-beverages", "Lassi", 9000, 500, "996331", 500, 0},
    {"cat-beverages", "Fresh Lime Soda", 8000, 500, "996331", 500, 0},
    {"cat-beverages", "Mango Shake", 14000, 500, "996331", 500, 0},
    {"cat-beverages", "Virgin Mojito", 16000, 500, "996331", 500, 0},
    {"cat-beverages", "Cold Coffee", 15000, 500, "996331", 500, 0},
    {"cat-beverages", "Buttermilk", 6000, 500, "996331", 500, 0},
    {"cat-retail", "Mineral Water 1 L", 2000, 1800, "2201", 0, 0},
    {"cat-retail", "Soft Drink 300 ml", 4000, 1800, "2202", 0, 0},
    {"cat-retail", "Packaged Juice 200 ml", 3000, 1200, "2009", 0, 0},
    {"cat-retail", "Roasted Namkeen 150 g", 6000, 1200, "2106", 0, 0},
    {"cat-retail", "Desi Ghee 200 ml", 22000, 1200, "0405", 0, 0},
    {"cat-retail", "Ice Cream Cup", 5000, 1800, "2105", 0, 0},
    {"cat-retail", "Chocolate Bar", 4500, 1800, "1806", 0, 0},
    {"cat-retail", "Pickle Jar 250 g", 15000, 1200, "2001", 0, 0},
};

// Builds an id from a display name: letters and digits are lowercased, and each run of other
// characters becomes one dash. "Gulab Jamun (2 pcs)" gives "itm-gulab-jamun-2-pcs": the space and
// bracket share a dash, and the dash from the closing bracket is trimmed at the end. Names that
// differ only in case or punctuation give the same id, so they must not appear together in one
// menu.
std::string slug(const std::string& name) {
  std::string out = "itm-";
  // True while the last character written is a separator dash, so a run of spaces and brackets
  // adds only one.
  bool dash = false;
  for (char c : name) {
    // The cast matters because char may be signed, and passing a negative value other than EOF to
    // isalnum is undefined behaviour.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      dash = false;
    } else if (!dash && out.back() != '-') {
      // Reached only when the output does not already end in a dash, so a name that starts with
      // punctuation adds no second dash after the "itm-" prefix.
      out.push_back('-');
      dash = true;
    }
  }
  while (out.back() == '-') out.pop_back();
  return out;
}

// Expands a table row into the item document. The common fields come from the row, and the blocks
// after them add optional keys by comparing the exact name. A dish that matches no block has no
// "variants" or "addon_groups" key at all, rather than an empty list.
Json itemDoc(const Item& it) {
  std::string name = it.name;
  // Retail goods are marked as priced with tax included and everything else as priced without it.
  // Selling by weight is read from the text "(per kg)" in the name, which holds for Tandoori
  // Pomfret and Kaju Katli.
  Json doc{{"id", slug(name)},
           {"name", name},
           {"price", it.price},
           {"category_id", it.cat},
           {"hsn_sac", it.hsn},
           {"rate_bps", it.rate},
           {"price_includes_tax", std::string(it.cat) == "cat-retail"},
           {"packaging_charge", it.packaging},
           {"is_available", true},
           {"sold_by_weight", name.find("(per kg)") != std::string::npos}};
  // The delivery price is ₹10 above the takeaway price: Gobi Manchurian is 21000 as its base
  // price, 22000 for takeaway and 23000 for delivery. A row with 0 gets no "prices" key.
  if (it.takeaway) doc["prices"] = Json{{"takeaway", it.takeaway}, {"delivery", it.takeaway + 1000}};
  // Each variant carries its own full price, not a difference from the item's price, and an empty
  // "prices" object.
  auto variant = [](const char* id, const char* vname, int64_t price, bool def) {
    return Json{{"id", id}, {"name", vname}, {"price", price}, {"prices", Json::object()}, {"is_default", def}};
  };
  // In each variant list exactly one entry is the default, and its price equals the item's own
  // price in the table: Full is 32000, as is the biryani row. Change both together, or the item
  // and its default variant will disagree.
  if (name == "Hyderabadi Chicken Biryani")
    doc["variants"] = Json::array({variant("var-biryani-half", "Half", 22000, false),
                                   variant("var-biryani-full", "Full", 32000, true),
                                   variant("var-biryani-family", "Family pack", 78000, false)});
  if (name == "Paneer Tikka")
    doc["variants"] = Json::array(
        {variant("var-tikka-6", "6 pcs", 28000, true), variant("var-tikka-8", "8 pcs", 35000, false)});
  if (name == "Lassi")
    doc["variants"] = Json::array({variant("var-lassi-sweet", "Sweet", 9000, true),
                                   variant("var-lassi-salted", "Salted", 8500, false),
                                   variant("var-lassi-mango", "Mango", 12000, false)});
  // An add-on's price is in paise and may be 0, as with the sugar-free option.
  auto addon = [](const char* id, const char* aname, int64_t price) {
    return Json{{"id", id}, {"name", aname}, {"price", price}};
  };
  // The same add-on ids appear in the document of every item named here, so an add-on id is not
  // unique across the menu; it is unique only within one item.
  if (name == "Hyderabadi Chicken Biryani" || name == "Veg Dum Biryani" || name == "Mutton Biryani")
    doc["addon_groups"] = Json::array({Json{{"name", "Sides"},
                                            {"addons", Json::array({addon("add-raita", "Extra raita", 3000),
                                                                    addon("add-salan", "Mirchi ka salan", 4000),
                                                                    addon("add-egg", "Boiled egg", 2500)})}}});
  if (name == "Butter Naan" || name == "Cheese Kulcha" || name == "Paneer Butter Masala" || name == "Butter Chicken")
    doc["addon_groups"] = Json::array(
        {Json{{"name", "Extras"},
              {"addons", Json::array({addon("add-butter", "Extra butter", 2000), addon("add-cheese", "Cheese", 4000)})}}});
  if (name == "Masala Chai" || name == "Filter Coffee" || name == "Cold Coffee")
    doc["addon_groups"] = Json::array(
        {Json{{"addons", Json::array({addon("add-sugarfree", "Sugar-free", 0), addon("add-shot", "Extra shot", 3000)})}}});
  if (name == "Gajar Halwa" || name == "Sizzling Brownie")
    doc["addon_groups"] = Json::array(
        {Json{{"name", "Toppings"}, {"addons", Json::array({addon("add-icecream", "Vanilla scoop", 5000)})}}});
  return doc;
}

}  // namespace

// The plain-text logins of the demo, from which seedDemoIfEmpty also derives the stored hashes.
// The order of the PIN list is significant: seedDemo pairs entries with its staff table by index,
// so the people must stay in the same order in both places.
DemoLogin Backoffice::demoLogin() {
  return DemoLogin{"owner@spiceroute.in",
                   "spice-route-demo",
                   {{"Arjun Mehta (owner)", "1111"},
                    {"Priya Nair (manager)", "2222"},
                    {"Ravi Kumar (cashier)", "3333"},
                    {"Sunita Das (waiter)", "4444"}}};
}

// Looks for the demo's own id, so an outlet stored under a different id does not make this true.
bool Backoffice::hasDemoOutlet() {
  return storage_->read([](Records& r) { return r.outletExists(kOutletId); });
}

// Returns true only when this call wrote the demo. The check comes twice: the first avoids the
// slow hashing when there is nothing to do, and the second, inside the write, covers an outlet
// added while the hashes were being computed. Without the second, the demo could be written next
// to real data.
bool Backoffice::seedDemoIfEmpty() {
  if (hasOutlet()) return false;
  // The hashes take a while; compute them before taking the lock.
  DemoLogin demo = demoLogin();
  std::string ownerHash = hashSecret(demo.password, opt_.hashRounds);
  std::vector<std::string> pinHashes;
  // Keeps the order of demo.pins, because seedDemo later picks a hash by position and the names
  // are dropped here.
  for (const auto& [who, pin] : demo.pins) pinHashes.push_back(hashSecret(pin, opt_.hashRounds));

  return storage_->write([&](Records& r) {
    if (r.hasOutlet()) return false;
    seedDemo(r, demo, ownerHash, pinHashes);
    return true;
  });
}

// Writes the whole demo through the Records it is handed and opens no unit of work itself, so the
// caller must already be inside a write and have checked that no outlet exists. It makes no such
// check, and a second run would try to insert the same fixed ids again.
void Backoffice::seedDemo(Records& r, const DemoLogin& demo, const std::string& ownerHash,
                          const std::vector<std::string>& pinHashes) {
  // Amounts and rates use the same units as the menu: the service charge of 500 is 5 %, and the
  // delivery charge is ₹40 taxed at 18 %. The charge is limited to orders of type "delivery" by
  // its "order_types" list.
  Json outlet{{"id", kOutletId},
              {"name", "Spice Route Kitchen"},
              {"legal_name", "Spice Route Hospitality Private Limited"},
              {"address", "12, 80 Feet Road, Koramangala 4th Block"},
              {"city", "Bengaluru"},
              {"pincode", "560034"},
              {"phone", "+91 80 4123 5678"},
              {"gstin", "29AAKCS1234F1Z5"},
              {"fssai", "11221333000456"},
              {"state_code", "29"},
              {"default_order_type", "takeaway"},
              // Added only when the guest agrees, on dine-in orders.
              {"service_charge_bps", 500},
              {"composition", false},
              {"round_off", true},
              {"charges", Json::array({Json{{"id", "chg-delivery"},
                                            {"name", "Delivery charge"},
                                            {"type", "fixed"},
                                            {"value", 4000},
                                            {"rate_bps", 1800},
                                            {"sac", "996813"},
                                            {"is_active", true},
                                            {"order_types", Json::array({"delivery"})},
                                            {"auto", true}}})},
              {"payment_methods", {{"cash", true}, {"upi_static", true}, {"card", true}, {"credit", true}, {"other", true}}},
              {"upi_vpa", "spiceroute@okaxis"},
              {"upi_payee_name", "Spice Route Kitchen"},
              {"paper_width", 80},
              {"bill_header", "North Indian | Tandoor | Biryani"},
              {"bill_footer", "Thank you! Visit again."}};
  // The unit of "value" depends on "type": for "pct" it is basis points, so 1000 is 10 %, and for
  // "flat" it is paise, so 10000 is the ₹100 in the name.
  Json extras{{"discounts", Json::array({Json{{"id", "dsc-happy-hours"}, {"name", "Happy hours"}, {"type", "pct"}, {"value", 1000}},
                                         Json{{"id", "dsc-staff-meal"}, {"name", "Staff meal"}, {"type", "pct"}, {"value", 2500}},
                                         Json{{"id", "dsc-flat-100"}, {"name", "Flat ₹100 off"}, {"type", "flat"}, {"value", 10000}}})},
              {"discount_reasons", Json::array({"Regular customer", "Service delay", "Birthday", "Manager's guest"})},
              {"discount_reason_required", true}};
  r.insertOutlet(kOutletId, outlet, extras);
  r.logChange(kOutletId, "outlet", kOutletId);
  // Discounts are stored with the outlet rather than as catalog entries, so they get one change
  // entry for the whole set, under the outlet's id.
  r.logChange(kOutletId, "discounts", kOutletId);

  // Stores a catalog entry and logs its change together, so that no entry is added without a
  // matching log record. Both use the id inside the document, and a document without a text "id"
  // throws here.
  auto put = [&r](const char* kind, const Json& doc, int position) {
    std::string id = doc.at("id").get<std::string>();
    r.insertCatalogEntry(kind, store::CatalogEntry{id, kOutletId, doc}, position);
    r.logChange(kOutletId, kind, id);
  };
  int pos = 0;
  for (const auto& c : kCategories)
    put("category", Json{{"id", c.id}, {"name", c.name}, {"color", c.color}, {"station", c.station}}, pos++);
  // Positions start again at 0 for each kind; they order entries within a kind, not across the
  // catalog.
  pos = 0;
  for (const auto& it : kItems) put("item", itemDoc(it), pos++);
  put("floor", Json{{"id", "flr-ground"}, {"name", "Ground floor"}}, 0);
  put("floor", Json{{"id", "flr-terrace"}, {"name", "Terrace"}}, 1);
  pos = 0;
  // T1 to T4 seat four, T5 and T6 seat two, T7 and T8 seat six.
  for (int i = 1; i <= 8; ++i)
    put("table",
        Json{{"id", "tbl-t" + std::to_string(i)}, {"name", "T" + std::to_string(i)}, {"seats", i <= 4 ? 4 : i <= 6 ? 2 : 6},
             {"floor_id", "flr-ground"}},
        pos++);
  // The counter is not reset between the floors: the ground floor takes positions 0 to 7 and the
  // terrace 8 to 13, so tables have one order across the outlet. R1 to R3 seat four and the rest
  // eight.
  for (int i = 1; i <= 6; ++i)
    put("table",
        Json{{"id", "tbl-r" + std::to_string(i)}, {"name", "R" + std::to_string(i)}, {"seats", i <= 3 ? 4 : 8},
             {"floor_id", "flr-terrace"}},
        pos++);
  // The station parameter is Json rather than a string so that the receipt printer can pass
  // nullptr, which is stored as JSON null. All the printers point at the local machine.
  auto printer = [](const char* id, const char* name, const char* role, Json station) {
    return Json{{"id", id}, {"name", name}, {"role", role}, {"station", station}, {"host", "127.0.0.1"},
                {"port", 9100}, {"paper_width", 80}};
  };
  put("printer", printer("prn-counter", "Counter", "receipt", nullptr), 0);
  put("printer", printer("prn-kitchen", "Kitchen", "kot", "kitchen"), 1);
  put("printer", printer("prn-tandoor", "Tandoor", "kot", "tandoor"), 2);
  put("printer", printer("prn-bar", "Bar", "kot", "bar"), 3);

  struct Person {
    const char* id;
    const char* name;
    const char* role;
    const char* roleName;
    Json abilities;
    Json maxDiscount;  // absent when discarded
    // Decides whether "max_discount_bps" is written at all, because a null value and an absent key
    // are different documents. The owner gets the key with null, the manager 3000 (30 %), the
    // waiter 0, and the cashier no key.
    bool hasMax;
  };
  const Person people[] = {
      {"usr-arjun", "Arjun Mehta", "owner", "Owner", Json::array({"*"}), nullptr, true},
      {"usr-priya", "Priya Nair", "manager", "Manager", Json::array({"discount", "orders.void", "reports"}), 3000, true},
      {"usr-ravi", "Ravi Kumar", "cashier", "Cashier", Json::array({"discount.small", "payments"}), nullptr, false},
      {"usr-sunita", "Sunita Das", "waiter", "Waiter", Json::array({"orders"}), 0, true},
  };
  pos = 0;
  // The index serves as both the staff position and the index into pinHashes, which is not
  // bounds-checked. The list must therefore hold at least as many hashes as there are people, in
  // the same order; two swapped PINs would give two people each other's login.
  for (const auto& p : people) {
    Json doc{{"id", p.id}, {"name", p.name}, {"role", p.role}, {"role_name", p.roleName}, {"abilities", p.abilities}};
    if (p.hasMax) doc["max_discount_bps"] = p.maxDiscount;
    r.insertStaff(kOutletId, pos, store::StaffRecord{p.id, doc, pinHashes[static_cast<size_t>(pos)]});
    ++pos;
  }
  // The owner account is a separate record from the staff entry for the same person: it holds the
  // e-mail address and password hash, while "usr-arjun" holds a PIN hash. The link that follows
  // ties the account to the outlet.
  r.insertOwner(store::OwnerRecord{"own-arjun", demo.email, "Arjun Mehta", ownerHash});
  r.linkOwnerOutlet("own-arjun", kOutletId);
}

}  // namespace backoffice

// ---- the demo chain ----
//
// One owner with three outlets: two in Karnataka and one in Maharashtra, each a business of its
// own (its own legal name and GSTIN), with its own menu, tables, printers and staff. Every id
// carries the outlet's short name, for ids are unique across the whole back office.

namespace backoffice {

namespace {

// A smaller row than Item: chain dishes have no packaging charge, takeaway price, variants or
// add-ons.
struct ChainItem {
  const char* cat;  // the category's short id within the outlet
  const char* name;
  int64_t price;
  int rate;
  const char* hsn;
};

// The id is short and unique only within its outlet; the outlet's code is added when the rows are
// stored, so "dosa" becomes "cat-blr-dosa" in one outlet and "cat-mys-dosa" in another.
struct ChainCategory {
  const char* id;
  const char* name;
  const char* color;
  const char* station;
};

// The role is more than a label: it selects the abilities, the displayed role name and the
// discount limit during seeding.
struct ChainPerson {
  const char* id;
  const char* name;
  const char* role;
  const char* pin;
};

// Everything needed to seed one outlet of the chain. Rows are filled by position and most fields
// are plain strings, so the order of the values must follow the order of the fields; a swapped
// pair would compile and be stored.
struct ChainOutlet {
  const char* id;
  // Must differ between outlets, because categories, items, tables, printers and staff are kept
  // apart only by this part of their ids. "Filter Coffee" is sold in two outlets and becomes
  // "itm-blr-filter-coffee" and "itm-mys-filter-coffee".
  const char* code;  // the short name in the outlet's ids
  const char* name;
  const char* legalName;
  const char* address;
  const char* city;
  const char* pincode;
  const char* phone;
  const char* gstin;
  const char* fssai;
  const char* state;
  const char* upi;
  const char* header;
  std::vector<ChainCategory> categories;
  std::vector<ChainItem> items;
  int tables;
  std::vector<ChainPerson> staff;
};

// The single source for the chain's data, built on the first call and then shared by reference.
// demoChainLogin, hasDemoChain and the seeder all read it, so logins and stored records agree. The
// list must not be empty, since hasDemoChain takes its first entry.
const std::vector<ChainOutlet>& chainOutlets() {
  static const std::vector<ChainOutlet> outlets = {
      {"outlet-mj-indiranagar", "blr", "Masala Junction Indiranagar", "Masala Junction Foods Private Limited",
       "480, 100 Feet Road, HAL 2nd Stage, Indiranagar", "Bengaluru", "560038", "+91 80 4567 1200",
       "29AAHCM4321K1ZA", "11223999000111", "29", "mjindiranagar@okhdfcbank", "South Indian | Tiffin | Meals",
       {{"tiffin", "Tiffin", "#E4572E", "kitchen"},
        {"dosa", "Dosa", "#F29E4C", "kitchen"},
        {"meals", "Meals", "#6C3BEA", "kitchen"},
        {"drinks", "Beverages", "#17BEBB", "bar"}},
       {{"tiffin", "Idli Vada", 9000, 500, "996331"},
        {"tiffin", "Khara Bath", 7000, 500, "996331"},
        {"tiffin", "Kesari Bath", 7000, 500, "996331"},
        {"dosa", "Masala Dosa", 12000, 500, "996331"},
        {"dosa", "Rava Dosa", 13000, 500, "996331"},
        {"dosa", "Set Dosa", 11000, 500, "996331"},
        {"dosa", "Ghee Roast Dosa", 16000, 500, "996331"},
        {"meals", "South Indian Thali", 22000, 500, "996331"},
        {"meals", "Bisi Bele Bath", 14000, 500, "996331"},
        {"meals", "Curd Rice", 11000, 500, "996331"},
        {"drinks", "Filter Coffee", 4500, 500, "996331"},
        {"drinks", "Badam Milk", 7000, 500, "996331"},
        {"drinks", "Mineral Water 1 L", 2000, 1800, "2201"}},
       8,
       {{"meera", "Meera Rao", "owner", "1111"},
        {"kiran", "Kiran Shetty", "manager", "2222"},
        {"anil", "Anil Gowda", "cashier", "3333"},
        {"lakshmi", "Lakshmi Bai", "waiter", "4444"}}},
      {"outlet-mj-mysuru", "mys", "Masala Junction Mysuru", "Mysore Masala Eateries LLP",
       "22, Sayyaji Rao Road, Devaraja Mohalla", "Mysuru", "570001", "+91 821 242 3300", "29AAKFM7788L1Z6",
       "11223999000222", "29", "mjmysuru@okicici", "Mysuru Tiffin Room",
       {{"tiffin", "Tiffin", "#E4572E", "kitchen"},
        {"dosa", "Dosa", "#F29E4C", "kitchen"},
        {"sweets", "Sweets", "#D1495B", "none"},
        {"drinks", "Beverages", "#17BEBB", "kitchen"}},
       {{"tiffin", "Maddur Vada", 6000, 500, "996331"},
        {"tiffin", "Chow Chow Bath", 8000, 500, "996331"},
        {"tiffin", "Ragi Mudde Meal", 15000, 500, "996331"},
        {"dosa", "Mysore Masala Dosa", 12000, 500, "996331"},
        {"dosa", "Benne Dosa", 11000, 500, "996331"},
        {"dosa", "Neer Dosa", 9000, 500, "996331"},
        {"sweets", "Mysore Pak (250 g)", 18000, 500, "2106"},
        {"sweets", "Chiroti", 6000, 500, "996331"},
        {"drinks", "Filter Coffee", 4000, 500, "996331"},
        {"drinks", "Buttermilk", 3500, 500, "996331"}},
       6,
       {{"meera", "Meera Rao", "owner", "1111"},
        {"deepa", "Deepa Urs", "manager", "2222"},
        {"manju", "Manjunath K", "cashier", "3333"}}},
      {"outlet-mj-koregaon-park", "pnq", "Masala Junction Koregaon Park", "Masala Junction West Private Limited",
       "7, Lane 5, North Main Road, Koregaon Park", "Pune", "411001", "+91 20 2615 4400", "27AAJCM5566P1ZL",
       "11523999000333", "27", "mjkoregaon@okaxis", "Maharashtrian | South Indian",
       {{"nashta", "Nashta", "#E4572E", "kitchen"},
        {"thali", "Thali", "#6C3BEA", "kitchen"},
        {"drinks", "Beverages", "#17BEBB", "bar"}},
       {{"nashta", "Misal Pav", 11000, 500, "996331"},
        {"nashta", "Vada Pav", 4000, 500, "996331"},
        {"nashta", "Kanda Poha", 7000, 500, "996331"},
        {"nashta", "Sabudana Khichdi", 9000, 500, "996331"},
        {"nashta", "Thalipeeth", 12000, 500, "996331"},
        {"nashta", "Masala Dosa", 13000, 500, "996331"},
        {"thali", "Maharashtrian Thali", 26000, 500, "996331"},
        {"thali", "Puran Poli", 10000, 500, "996331"},
        {"drinks", "Solkadhi", 6000, 500, "996331"},
        {"drinks", "Cutting Chai", 2000, 500, "996331"},
        {"drinks", "Mineral Water 1 L", 2000, 1800, "2201"}},
       10,
       {{"meera", "Meera Rao", "owner", "1111"},
        {"sachin", "Sachin Patil", "manager", "2222"},
        {"pooja", "Pooja Deshmukh", "cashier", "3333"},
        {"ganesh", "Ganesh Jadhav", "waiter", "4444"}}},
  };
  return outlets;
}

constexpr const char* kChainOwnerId = "own-meera";

// Gives the same abilities per role as the staff table in seedDemo. A role that is not matched
// falls through to the waiter's list, so a misspelt role ends up with the fewest rights.
Json chainAbilities(const std::string& role) {
  if (role == "owner") return Json::array({"*"});
  if (role == "manager") return Json::array({"discount", "orders.void", "reports"});
  if (role == "cashier") return Json::array({"discount.small", "payments"});
  return Json::array({"orders"});
}

// Used both for the login list and for the stored record, so the two ids always match. The outlet
// code keeps one person's entries apart: Meera is "usr-blr-meera", "usr-mys-meera" and
// "usr-pnq-meera".
std::string chainStaffId(const ChainOutlet& o, const ChainPerson& p) {
  return std::string("usr-") + o.code + "-" + p.id;
}

}  // namespace

// Flattens the chain table into what someone needs to sign in, with PINs in plain text. It reads
// no storage, so it gives the same answer whether or not the chain has been seeded.
DemoChainLogin Backoffice::demoChainLogin() {
  DemoChainLogin login{"owner@masalajunction.in", "masala-junction-demo", {}};
  for (const ChainOutlet& o : chainOutlets()) {
    DemoChainOutlet out{o.id, o.name, o.city, o.state, {}};
    for (const ChainPerson& p : o.staff) {
      std::string role = p.role;
      // The std::string in the middle is needed because two character pointers cannot be added.
      // The result reads "Meera Rao (owner)".
      out.staff.push_back({chainStaffId(o, p), p.name + std::string(" (") + role + ")", p.pin});
    }
    login.outlets.push_back(std::move(out));
  }
  return login;
}

// One outlet can stand for the whole chain because the seeder inserts all of them in a single
// write.
bool Backoffice::hasDemoChain() {
  return storage_->read([](Records& r) { return r.outletExists(chainOutlets().front().id); });
}

// Follows the same pattern as seedDemoIfEmpty: check, hash, then check again inside the write, and
// return true only if this call added the chain.
bool Backoffice::seedDemoChainIfEmpty() {
  if (hasOutlet()) return false;
  // The hashes take a while: one for the owner's password and one for each distinct PIN,
  // computed before the unit of work.
  DemoChainLogin login = demoChainLogin();
  std::string ownerHash = hashSecret(login.password, opt_.hashRounds);
  // Keyed by the PIN itself, because the outlets reuse the same four: eleven staff entries need
  // four hashes instead of eleven. People with the same PIN therefore store the same hash string.
  std::map<std::string, std::string> pinHashes;
  for (const auto& o : login.outlets)
    for (const auto& s : o.staff)
      if (!pinHashes.count(s.pin)) pinHashes[s.pin] = hashSecret(s.pin, opt_.hashRounds);

  return storage_->write([&](Records& r) {
    if (r.hasOutlet()) return false;
    // The one owner is inserted once, before the loop, and each outlet is then linked to that
    // account as it is created.
    r.insertOwner(store::OwnerRecord{kChainOwnerId, login.email, "Meera Rao", ownerHash});
    for (const ChainOutlet& o : chainOutlets()) {
      // A std::string rather than a pointer, so that the id expressions below can join it to
      // string literals with a plus sign.
      const std::string code = o.code;
      Json outlet{{"id", o.id},
                  {"name", o.name},
                  {"legal_name", o.legalName},
                  {"address", o.address},
                  {"city", o.city},
                  {"pincode", o.pincode},
                  {"phone", o.phone},
                  {"gstin", o.gstin},
                  {"fssai", o.fssai},
                  {"state_code", o.state},
                  {"default_order_type", "dine_in"},
                  {"service_charge_bps", 0},
                  {"composition", false},
                  {"round_off", true},
                  {"charges", Json::array()},
                  {"payment_methods",
                   {{"cash", true}, {"upi_static", true}, {"card", true}, {"credit", false}, {"other", true}}},
                  {"upi_vpa", o.upi},
                  {"upi_payee_name", o.name},
                  {"paper_width", 80},
                  {"bill_header", o.header},
                  {"bill_footer", "Thank you! See you again at Masala Junction."}};
      Json extras{{"discounts", Json::array({Json{{"id", "dsc-" + code + "-regular"},
                                                  {"name", "Regular guest"},
                                                  {"type", "pct"},
                                                  {"value", 1000}}})},
                  {"discount_reasons", Json::array({"Regular customer", "Service delay"})},
                  {"discount_reason_required", true}};
      r.insertOutlet(o.id, outlet, extras);
      r.logChange(o.id, "outlet", o.id);
      r.logChange(o.id, "discounts", o.id);
      r.linkOwnerOutlet(kChainOwnerId, o.id);

      // Captures the outlet as well, so entries are stored and logged under the outlet of the
      // current pass. The document's id must already contain the outlet's code; it is not added
      // here.
      auto put = [&r, &o](const char* kind, const Json& doc, int position) {
        std::string id = doc.at("id").get<std::string>();
        r.insertCatalogEntry(kind, store::CatalogEntry{id, o.id, doc}, position);
        r.logChange(o.id, kind, id);
      };
      int pos = 0;
      for (const ChainCategory& c : o.categories)
        put("category",
            Json{{"id", "cat-" + code + "-" + c.id}, {"name", c.name}, {"color", c.color}, {"station", c.station}},
            pos++);
      pos = 0;
      for (const ChainItem& it : o.items) {
        const std::string name = it.name;
        // The tax rate decides this, not the category: Mineral Water at 1800 is stored as
        // tax-inclusive, while everything at 500 is priced before tax.
        const bool packaged = it.rate != 500;
        put("item",
            Json{{"id", "itm-" + code + slug(name).substr(3)},
                 {"name", name},
                 {"price", it.price},
                 {"category_id", "cat-" + code + "-" + it.cat},
                 {"hsn_sac", it.hsn},
                 {"rate_bps", it.rate},
                 {"price_includes_tax", packaged},
                 {"packaging_charge", 0},
                 {"is_available", true},
                 {"sold_by_weight", false}},
            pos++);
      }
      // Each chain outlet has a single floor, and the tables below repeat this id as their
      // "floor_id", so the two texts must change together.
      put("floor", Json{{"id", "flr-" + code + "-main"}, {"name", "Dining hall"}}, 0);
      // Every third table seats six and the others four, so with eight tables T3 and T6 are the
      // large ones. Names count from 1 but positions from 0.
      for (int i = 1; i <= o.tables; ++i)
        put("table",
            Json{{"id", "tbl-" + code + "-t" + std::to_string(i)},
                 {"name", "T" + std::to_string(i)},
                 {"seats", i % 3 == 0 ? 6 : 4},
                 {"floor_id", "flr-" + code + "-main"}},
            i - 1);
      put("printer",
          Json{{"id", "prn-" + code + "-counter"}, {"name", "Counter"}, {"role", "receipt"}, {"station", nullptr},
               {"host", "127.0.0.1"}, {"port", 9100}, {"paper_width", 80}},
          0);
      put("printer",
          Json{{"id", "prn-" + code + "-kitchen"}, {"name", "Kitchen"}, {"role", "kot"}, {"station", "kitchen"},
               {"host", "127.0.0.1"}, {"port", 9100}, {"paper_width", 80}},
          1);
      pos = 0;
      for (const ChainPerson& p : o.staff) {
        const std::string role = p.role;
        Json doc{{"id", chainStaffId(o, p)},
                 {"name", p.name},
                 {"role", role},
                 {"role_name", role == "owner" ? "Owner" : role == "manager" ? "Manager" : role == "cashier" ? "Cashier" : "Waiter"},
                 {"abilities", chainAbilities(role)}};
        // Only managers get a discount limit, of 30 %; for the other roles the key is absent.
        if (role == "manager") doc["max_discount_bps"] = 3000;
        // The lookup cannot miss, because the hashes were made from the login list, which is built
        // from this same staff table; a PIN without a hash would throw.
        r.insertStaff(o.id, pos++, store::StaffRecord{chainStaffId(o, p), doc, pinHashes.at(p.pin)});
      }
    }
    return true;
  });
}

}  // namespace backoffice
