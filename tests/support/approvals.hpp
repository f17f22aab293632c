// Manager approvals in widget tests: a scripted back office that approves every ask as the
// manager Mira and keeps the asks, and the taps a manager makes in the approval dialog.
#pragma once
#include <gdk/gdkkeysyms.h>
#include <gtkmm.h>

#include <mutex>
#include <string>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/data/api.hpp"
#include "support/fake_server.hpp"
#include "support/ui_support.hpp"

namespace pos::test {

class ApprovingServer {
 public:
  ApprovingServer() {
    _fake.server().Post("/api/pos/approve", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard lock(_m);
        _asks.push_back(Json::parse(req.body));
      }
      res.set_content(R"({"staff": {"id": "m1", "name": "Mira", "role": "manager", "abilities": ["*"]}})",
                      "application/json");
    });
  }

  // Points the terminal at this server and puts Asha (s1) and Mira (m1) on its staff list.
  void serve(Api& api, Json& boot) {
    api.baseUrl = _fake.base();
    api.token = "device-token";
    boot["staff"] = Json::parse(R"([{"id": "s1", "name": "Asha"}, {"id": "m1", "name": "Mira"}])");
  }

  std::vector<Json> asks() {
    std::lock_guard lock(_m);
    return _asks;
  }

 private:
  FakeServer _fake;
  std::mutex _m;
  std::vector<Json> _asks;
};

// Mira picks herself in the open approval dialog and types a PIN.
inline void approveAsMira() {
  Gtk::Window& approval = waitForDialog("Manager approval");
  need(approval, "Mira").clicked();
  for (guint k : {GDK_KEY_2, GDK_KEY_2, GDK_KEY_2, GDK_KEY_2, GDK_KEY_Return}) typeKey(approval, k);
}

}  // namespace pos::test
