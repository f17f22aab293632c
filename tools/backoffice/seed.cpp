// The demo outlet: a Bengaluru restaurant with a full menu, two floors of tables, four staff
// and an owner account. Ids are readable slugs so demos and operator commands can name them.
#include <cctype>

#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/crypto.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace backoffice {

namespace {

constexpr const char* kOutletId = "outlet-spice-route";

struct Cat {
  const char* id;
  const char* name;
  const char* color;
  const char* station;
};

const Cat kCategories[] = {
    {"cat-starters", "Starters", "#E4572E", "kitchen"},   {"cat-tandoor", "Tandoor", "#F29E4C", "tandoor"},
    {"cat-mains", "Main Course", "#6C3BEA", "kitchen"},   {"cat-breads", "Breads", "#C9A227", "tandoor"},
    {"cat-rice", "Rice & Biryani", "#2E86AB", "kitchen"}, {"cat-desserts", "Desserts", "#D1495B", "kitchen"},
    {"cat-beverages", "Beverages", "#17BEBB", "bar"},     {"cat-retail", "Packaged & Retail", "#5C6770", "none"},
};

struct Item {
  const char* cat;
  const char* name;
  int64_t price;
  int rate;
  const char* hsn;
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

std::string slug(const std::string& name) {
  std::string out = "itm-";
  bool dash = false;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
      dash = false;
    } else if (!dash && out.back() != '-') {
      out.push_back('-');
      dash = true;
    }
  }
  while (out.back() == '-') out.pop_back();
  return out;
}

Json itemDoc(const Item& it) {
  std::string name = it.name;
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
  if (it.takeaway) doc["prices"] = Json{{"takeaway", it.takeaway}, {"delivery", it.takeaway + 1000}};
  auto variant = [](const char* id, const char* vname, int64_t price, bool def) {
    return Json{{"id", id}, {"name", vname}, {"price", price}, {"prices", Json::object()}, {"is_default", def}};
  };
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
  auto addon = [](const char* id, const char* aname, int64_t price) {
    return Json{{"id", id}, {"name", aname}, {"price", price}};
  };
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

DemoLogin Backoffice::demoLogin() {
  return DemoLogin{"owner@spiceroute.in",
                   "spice-route-demo",
                   {{"Arjun Mehta (owner)", "1111"},
                    {"Priya Nair (manager)", "2222"},
                    {"Ravi Kumar (cashier)", "3333"},
                    {"Sunita Das (waiter)", "4444"}}};
}

bool Backoffice::hasDemoOutlet() {
  return storage_->read([](Records& r) { return r.outletExists(kOutletId); });
}

bool Backoffice::seedDemoIfEmpty() {
  if (hasOutlet()) return false;
  // The hashes take a while; compute them before taking the lock.
  DemoLogin demo = demoLogin();
  std::string ownerHash = hashSecret(demo.password, opt_.hashRounds);
  std::vector<std::string> pinHashes;
  for (const auto& [who, pin] : demo.pins) pinHashes.push_back(hashSecret(pin, opt_.hashRounds));

  return storage_->write([&](Records& r) {
    if (r.hasOutlet()) return false;
    seedDemo(r, demo, ownerHash, pinHashes);
    return true;
  });
}

void Backoffice::seedDemo(Records& r, const DemoLogin& demo, const std::string& ownerHash,
                          const std::vector<std::string>& pinHashes) {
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
  Json extras{{"discounts", Json::array({Json{{"id", "dsc-happy-hours"}, {"name", "Happy hours"}, {"type", "pct"}, {"value", 1000}},
                                         Json{{"id", "dsc-staff-meal"}, {"name", "Staff meal"}, {"type", "pct"}, {"value", 2500}},
                                         Json{{"id", "dsc-flat-100"}, {"name", "Flat ₹100 off"}, {"type", "flat"}, {"value", 10000}}})},
              {"discount_reasons", Json::array({"Regular customer", "Service delay", "Birthday", "Manager's guest"})},
              {"discount_reason_required", true}};
  r.insertOutlet(kOutletId, outlet, extras);
  r.logChange(kOutletId, "outlet", kOutletId);
  r.logChange(kOutletId, "discounts", kOutletId);

  auto put = [&r](const char* kind, const Json& doc, int position) {
    std::string id = doc.at("id").get<std::string>();
    r.insertCatalogEntry(kind, store::CatalogEntry{id, kOutletId, doc}, position);
    r.logChange(kOutletId, kind, id);
  };
  int pos = 0;
  for (const auto& c : kCategories)
    put("category", Json{{"id", c.id}, {"name", c.name}, {"color", c.color}, {"station", c.station}}, pos++);
  pos = 0;
  for (const auto& it : kItems) put("item", itemDoc(it), pos++);
  put("floor", Json{{"id", "flr-ground"}, {"name", "Ground floor"}}, 0);
  put("floor", Json{{"id", "flr-terrace"}, {"name", "Terrace"}}, 1);
  pos = 0;
  for (int i = 1; i <= 8; ++i)
    put("table",
        Json{{"id", "tbl-t" + std::to_string(i)}, {"name", "T" + std::to_string(i)}, {"seats", i <= 4 ? 4 : i <= 6 ? 2 : 6},
             {"floor_id", "flr-ground"}},
        pos++);
  for (int i = 1; i <= 6; ++i)
    put("table",
        Json{{"id", "tbl-r" + std::to_string(i)}, {"name", "R" + std::to_string(i)}, {"seats", i <= 3 ? 4 : 8},
             {"floor_id", "flr-terrace"}},
        pos++);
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
    bool hasMax;
  };
  const Person people[] = {
      {"usr-arjun", "Arjun Mehta", "owner", "Owner", Json::array({"*"}), nullptr, true},
      {"usr-priya", "Priya Nair", "manager", "Manager", Json::array({"discount", "orders.void", "reports"}), 3000, true},
      {"usr-ravi", "Ravi Kumar", "cashier", "Cashier", Json::array({"discount.small", "payments"}), nullptr, false},
      {"usr-sunita", "Sunita Das", "waiter", "Waiter", Json::array({"orders"}), 0, true},
  };
  pos = 0;
  for (const auto& p : people) {
    Json doc{{"id", p.id}, {"name", p.name}, {"role", p.role}, {"role_name", p.roleName}, {"abilities", p.abilities}};
    if (p.hasMax) doc["max_discount_bps"] = p.maxDiscount;
    r.insertStaff(kOutletId, pos, store::StaffRecord{p.id, doc, pinHashes[static_cast<size_t>(pos)]});
    ++pos;
  }
  r.insertOwner(store::OwnerRecord{"own-arjun", demo.email, "Arjun Mehta", ownerHash});
  r.linkOwnerOutlet("own-arjun", kOutletId);
}

}  // namespace backoffice
