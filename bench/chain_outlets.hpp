// The chain benchmark's outlets: copies of the demo outlet the back office seeds, made in its
// database through its own records the way the seed makes the demo (the outlet, its discounts,
// menu, floors, tables, printers and staff, each entered in the outlet's change log, and the
// owner's link), so that each outlet has a change log and a change counter of its own and its
// terminals pull a menu of the demo's size. Ids are the demo's with the outlet's number after them.
#pragma once
#include <string>
#include <vector>

#include "tools/backoffice/backoffice.hpp"
#include "tools/backoffice/store/storage.hpp"

namespace bench_chain {

// Terminals per outlet: a restaurant has a few billing devices.
constexpr int kTerminalsPerOutlet = 5;

inline int outletsFor(int terminals) { return (terminals + kTerminalsPerOutlet - 1) / kTerminalsPerOutlet; }

// The ids of `count` outlets in the back office's database at `where` (a SQLite file or a
// PostgreSQL URI), the seeded demo outlet first and `count - 1` copies of it made after it.
inline std::vector<std::string> addOutletsLikeTheDemo(const std::string& where, int count) {
  auto storage = backoffice::store::Storage::open(where);
  return storage->write([&](backoffice::store::Records& r) {
    const std::string first = r.firstOutletId().value();
    std::vector<std::string> ids{first};
    const backoffice::Json doc = r.outletDoc(first).value(), extras = r.outletExtras(first).value();
    const char* kinds[] = {"category", "item", "floor", "table", "printer"};
    std::vector<backoffice::Json> catalog;
    for (const char* kind : kinds) catalog.push_back(r.catalogList(kind, first));
    const auto staff = r.staffList(first);
    const auto owner = r.ownerByEmail(backoffice::Backoffice::demoLogin().email).value();
    for (int k = 1; k < count; ++k) {
      const std::string suffix = "-" + std::to_string(k + 1);
      const std::string id = first + suffix;
      auto own = [&](const backoffice::Json& v) { return v.get<std::string>() + suffix; };
      backoffice::Json outlet = doc;
      outlet["id"] = id;
      outlet["name"] = doc.at("name").get<std::string>() + " " + std::to_string(k + 1);
      r.insertOutlet(id, outlet, extras);
      r.logChange(id, "outlet", id);
      r.logChange(id, "discounts", id);
      for (size_t i = 0; i < std::size(kinds); ++i) {
        int64_t position = 0;
        for (backoffice::Json entry : catalog[i]) {
          entry["id"] = own(entry.at("id"));
          for (const char* ref : {"category_id", "floor_id"})
            if (entry.contains(ref) && entry[ref].is_string()) entry[ref] = own(entry[ref]);
          const std::string entryId = entry.at("id").get<std::string>();
          r.insertCatalogEntry(kinds[i], backoffice::store::CatalogEntry{entryId, id, entry}, position++);
          r.logChange(id, kinds[i], entryId);
        }
      }
      int64_t position = 0;
      for (backoffice::store::StaffRecord person : staff) {
        person.id += suffix;
        person.doc["id"] = person.id;
        r.insertStaff(id, position++, person);
      }
      r.linkOwnerOutlet(owner.id, id);
      ids.push_back(id);
    }
    return ids;
  });
}

}  // namespace bench_chain
