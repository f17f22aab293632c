// The point-of-sale screen after a store notification, against what GTK alone takes for the
// same number of bare tiles, on an outlet of 500 items, 40 categories and 60 tables:
//  - the home view after an order changed (one table's tile changes), laid out and drawn, beside
//    60 bare 120x90 tiles of which one is relabelled, laid out and drawn;
//  - the menu after a line was added to the open order (the usual notification while it shows);
//  - the menu after new outlet data in which every price moved (every tile changes), beside 500
//    bare tiles all relabelled, laid out and drawn;
//  - the menu filtered by one typed letter, beside the same bare tiles shown and hidden alike.
// Each iteration ends with the window laid out and painted into an image, so the figures are
// what a frame costs. Needs a display (run it under xvfb-run).
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pos_core/core/clock.hpp"
#include "pos_core/core/timers.hpp"
#include "pos_core/data/api.hpp"
#include "pos_core/data/db.hpp"
#include "pos_core/data/store.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/ui/sale/pos_page.hpp"
#include "pos_core/ui/shell/theme.hpp"
#include "tests/support/store_peer.hpp"

using namespace pos;

namespace {

constexpr int kItems = 500, kCategories = 40, kTables = 60, kFloors = 3;

Json bigOutlet() {
  Json categories = Json::array(), items = Json::array(), tables = Json::array(), floors = Json::array();
  for (int c = 0; c < kCategories; ++c)
    categories.push_back(Json{{"id", "c" + std::to_string(c)}, {"name", "Category " + std::to_string(c)},
                              {"color", c % 2 ? "#2E86AB" : "#D1495B"}});
  static const char* words[] = {"Paneer", "Chicken", "Dal", "Naan", "Biryani", "Lassi", "Tikka", "Masala"};
  for (int i = 0; i < kItems; ++i)
    items.push_back(Json{{"id", "i" + std::to_string(i)},
                         {"name", std::string(words[i % 8]) + " " + words[(i / 8) % 8] + " " + std::to_string(i)},
                         {"price", 10000 + i * 10},
                         {"category_id", "c" + std::to_string(i % kCategories)},
                         {"rate_bps", 500}});
  for (int f = 0; f < kFloors; ++f) floors.push_back(Json{{"id", "f" + std::to_string(f)}, {"name", "Floor " + std::to_string(f)}});
  for (int t = 0; t < kTables; ++t)
    tables.push_back(Json{{"id", "t" + std::to_string(t)}, {"name", "T" + std::to_string(t + 1)}, {"seats", 4},
                          {"floor_id", "f" + std::to_string(t % kFloors)}});
  return Json{{"device", {{"id", "dev-1"}}},
              {"outlet", {{"id", "out-1"}, {"name", "Spice Route"}, {"state_code", "29"}}},
              {"categories", categories},
              {"items", items},
              {"tables", tables},
              {"floors", floors}};
}

// A table order with a few lines.
Json tableOrder(const Json& table, int lines) {
  Json o{{"id", "o-" + table["id"].get<std::string>()}, {"order_type", "dine_in"}, {"status", "open"},
         {"table_id", table["id"]}, {"table_name", table["name"]}, {"discount", 0}, {"lines", Json::array()}};
  for (int l = 0; l < lines; ++l)
    o["lines"].push_back(Json{{"id", "l" + std::to_string(l)}, {"name", "Dal"}, {"qty", 1}, {"unit_price", 24000 + l},
                              {"rate_bps", 500}, {"status", "fired"}, {"addons", Json::array()}});
  return o;
}

// Lays the window out and paints it into an image, as one frame would.
void frame(Gtk::OffscreenWindow& window) {
  while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
  window.check_resize();  // the size negotiation a frame would run before painting
  auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_ARGB32, 1280, 720);
  auto cr = Cairo::Context::create(surface);
  gtk_widget_draw(GTK_WIDGET(window.gobj()), cr->cobj());
}

struct Screen {
  std::filesystem::path dir;
  LocalDb db;
  Api api{"http://127.0.0.1:9"};
  ManualTimers timers;
  std::unique_ptr<PosStore> store;
  std::unique_ptr<Printers> printers;
  std::unique_ptr<ui::PosPage> screen;
  Gtk::OffscreenWindow window;

  Screen() {
    gchar* d = g_dir_make_tmp("quillo-bench-ui-XXXXXX", nullptr);
    dir = d;
    g_free(d);
    db.open(dir.string());
    store = std::make_unique<PosStore>(db, api, timers);
    printers = std::make_unique<Printers>(db);
    PosStoreTestPeer in{*store};
    in.boot() = bigOutlet();
    in.staff() = Json{{"id", "s1"}, {"name", "Asha"}};
    // Half the tables are taken.
    for (int t = 0; t < kTables; t += 2) {
      Json o = tableOrder(in.boot()["tables"][t], 4);
      in.orders().put(o["id"], o);
    }
    ui::installTheme();
    screen = std::make_unique<ui::PosPage>(*store, *printers);
    screen->get_style_context()->add_class("quillo-root");
    window.set_default_size(1280, 720);
    window.add(*screen);
    window.show_all();
    screen->refresh(ui::Page::everything());
    frame(window);
  }
  ~Screen() {
    window.remove();
    screen.reset();
    store.reset();
    db.close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

// Bare tiles in a flow box, as GTK lays them out without the screen's own work.
struct BareTiles {
  Gtk::OffscreenWindow window;
  Gtk::ScrolledWindow scroll;
  Gtk::FlowBox flow;
  std::vector<std::unique_ptr<Gtk::Button>> tiles;
  BareTiles() {
    ui::installTheme();
    scroll.get_style_context()->add_class("quillo-root");
    flow.set_selection_mode(Gtk::SELECTION_NONE);
    flow.set_max_children_per_line(64);
    scroll.add(flow);
    window.set_default_size(1280, 720);
    window.add(scroll);
    window.show_all();
  }
  void build(int n, int w, int h) {
    tiles.clear();
    for (auto* c : flow.get_children()) flow.remove(*c);
    for (int i = 0; i < n; ++i) {
      auto b = std::make_unique<Gtk::Button>("T" + std::to_string(i));
      b->set_size_request(w, h);
      b->show();
      flow.add(*b);
      tiles.push_back(std::move(b));
    }
  }
};

void BM_HomeRebuildAfterAnOrderChanged(benchmark::State& state) {
  Screen s;
  PosStoreTestPeer in{*s.store};
  int n = 0;
  for (auto _ : state) {
    Json o = tableOrder(in.boot()["tables"][1], 1 + (n++ % 5));  // a table's order gains or loses lines
    in.orders().put(o["id"], o);
    s.screen->refresh(Change::orders);
    frame(s.window);
  }
}
BENCHMARK(BM_HomeRebuildAfterAnOrderChanged)->Unit(benchmark::kMicrosecond);

void BM_BareTableTilesOneRelabelled(benchmark::State& state) {
  BareTiles b;
  b.build(kTables, 120, 90);
  frame(b.window);
  int n = 0;
  for (auto _ : state) {
    b.tiles[1]->set_label("T2 " + std::to_string(n++ % 5));
    frame(b.window);
  }
}
BENCHMARK(BM_BareTableTilesOneRelabelled)->Unit(benchmark::kMicrosecond);

void BM_MenuRebuildAfterNewOutletData(benchmark::State& state) {
  Screen s;
  PosStoreTestPeer in{*s.store};
  in.activeOrderId() = "o-t0";
  s.screen->refresh(Change::activeOrder);
  frame(s.window);
  int n = 0;
  for (auto _ : state) {
    // A new bootstrap whose prices all moved: every tile is brought up to date.
    Json boot = bigOutlet();
    for (auto& item : boot["items"]) item["price"] = item["price"].get<int64_t>() + (++n % 7);
    in.boot() = std::move(boot);
    s.screen->refresh(Change::outlet);
    frame(s.window);
  }
}
BENCHMARK(BM_MenuRebuildAfterNewOutletData)->Unit(benchmark::kMillisecond);

void BM_BareMenuTilesAllRelabelled(benchmark::State& state) {
  BareTiles b;
  b.build(kItems, 150, 183);
  frame(b.window);
  int n = 0;
  for (auto _ : state) {
    ++n;
    for (size_t i = 0; i < b.tiles.size(); ++i) b.tiles[i]->set_label(std::to_string(i) + " " + std::to_string(n % 7));
    frame(b.window);
  }
}
BENCHMARK(BM_BareMenuTilesAllRelabelled)->Unit(benchmark::kMillisecond);

void BM_MenuAfterALineWasAdded(benchmark::State& state) {
  Screen s;
  PosStoreTestPeer in{*s.store};
  in.activeOrderId() = "o-t0";
  s.screen->refresh(Change::activeOrder);
  frame(s.window);
  int n = 0;
  for (auto _ : state) {
    Json o = tableOrder(in.boot()["tables"][0], 1 + (n++ % 5));
    in.orders().put(o["id"], o);
    s.screen->refresh(Change::orders);
    frame(s.window);
  }
}
BENCHMARK(BM_MenuAfterALineWasAdded)->Unit(benchmark::kMicrosecond);

void BM_MenuFilteredByOneLetter(benchmark::State& state) {
  Screen s;
  PosStoreTestPeer in{*s.store};
  in.activeOrderId() = "o-t0";
  s.screen->refresh(Change::activeOrder);
  frame(s.window);
  bool typed = false;
  for (auto _ : state) {
    typed = !typed;
    s.screen->menu().search().set_text(typed ? "p" : "");
    frame(s.window);
  }
}
BENCHMARK(BM_MenuFilteredByOneLetter)->Unit(benchmark::kMillisecond);

void BM_BareMenuTilesShownAndHidden(benchmark::State& state) {
  BareTiles b;
  b.build(kItems, 150, 183);
  frame(b.window);
  bool typed = false;
  for (auto _ : state) {
    typed = !typed;
    // About the share the letter "p" leaves: nearly one name in four holds "Paneer".
    for (size_t i = 0; i < b.tiles.size(); ++i) b.tiles[i]->get_parent()->set_visible(!typed || i % 4 == 0);
    frame(b.window);
  }
}
BENCHMARK(BM_BareMenuTilesShownAndHidden)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "bench_ui needs a display: run it under xvfb-run\n");
    return 1;
  }
  Gtk::Main kit(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
