// The point-of-sale screen after a store notification, against what GTK alone takes for the
// same number of bare tiles, on an outlet of 500 items, 40 categories and 60 tables:
//  - the home view after an order changed (one table's tile changes), laid out and drawn, beside
//    60 bare 120x90 tiles of which one is relabelled, laid out and drawn;
//  - the menu after a line was added to the open order (the usual notification while it shows),
//    painted as GTK paints a frame: only the damaged area;
//  - the menu after new outlet data in which every price moved (every tile changes), beside 500
//    bare tiles all relabelled, laid out and drawn;
//  - the menu filtered by one typed letter, beside the same bare tiles shown and hidden alike.
// Each iteration ends with the window laid out and painted into an image, so the figures are
// what a frame costs.
// Then a tap as the cashier makes it, in a window on the display: an item tile clicked, the
// store writing the line, until the window's frame clock has painted the cart that shows it;
// beside a bare label appended to a box by a button's click in a window of the same size, until
// painted. These two are timed by the wall clock (what the cashier waits), tap by tap, with the
// median and the 90th percentile of the taps as counters.
// Needs a display (run it under xvfb-run).
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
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
#include "pos_core/ui/widgets/menu_tile.hpp"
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

// Runs the main loop until the window's frame clock has painted its next frame: GTK lays out
// what was queued and repaints only what was damaged, as it does on the display. False when no
// frame came within a second (nothing was changed).
bool paintedFrame(Gtk::OffscreenWindow& window) {
  GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
  if (!clock) return false;
  bool painted = false;
  const gulong after = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer done) {
                                          *static_cast<bool*>(done) = true;
                                        }),
                                        &painted);
  const gint64 deadline = g_get_monotonic_time() + G_USEC_PER_SEC;
  while (!painted && g_get_monotonic_time() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(200);
  g_signal_handler_disconnect(clock, after);
  return painted;
}

// The point-of-sale screen of the 500-item outlet with half its tables taken, on a store of
// its own; `Window` is the window it is shown in.
template <class Window>
struct OutletScreen {
  std::filesystem::path dir;
  LocalDb db;
  Api api{"http://127.0.0.1:9"};
  ManualTimers timers;
  std::unique_ptr<PosStore> store;
  std::unique_ptr<Printers> printers;
  std::unique_ptr<ui::PosPage> screen;
  Window window;

  explicit OutletScreen(const char* folder) {
    gchar* d = g_dir_make_tmp(folder, nullptr);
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
  }
  void show() {
    screen = std::make_unique<ui::PosPage>(*store, *printers);
    screen->get_style_context()->add_class("quillo-root");
    window.add(*screen);
    window.show_all();
    screen->refresh(ui::Page::everything());
  }
  ~OutletScreen() {
    window.remove();
    screen.reset();
    store.reset();
    db.close();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

struct Screen : OutletScreen<Gtk::OffscreenWindow> {
  Screen() : OutletScreen("quillo-bench-ui-XXXXXX") {
    // An offscreen window takes the size its content asks, not a default size: held at the
    // screen's size, the content neither grows nor shrinks the window as it changes.
    window.set_size_request(1280, 720);
    show();
    frame(window);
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
    window.set_size_request(1280, 720);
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

// Only the cart changed, so the frame is GTK's own: it lays out what was queued and repaints
// the damaged area alone. A menu that relabelled, laid out or repainted its tiles would show.
void BM_MenuAfterALineWasAdded(benchmark::State& state) {
  Screen s;
  PosStoreTestPeer in{*s.store};
  in.activeOrderId() = "o-t0";
  s.screen->refresh(Change::activeOrder);
  frame(s.window);
  paintedFrame(s.window);
  int n = 0;
  for (auto _ : state) {
    Json o = tableOrder(in.boot()["tables"][0], 1 + (n++ % 5));
    in.orders().put(o["id"], o);
    s.screen->refresh(Change::orders);
    if (!paintedFrame(s.window)) {
      state.SkipWithError("the window painted no frame after the cart changed");
      return;
    }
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

// ---- a tap, until the frame that shows it is painted ----

// Waits on the window's frame clock: a tap is over at the first "after-paint" of a frame in
// which `shown()` held while the frame was painted.
class PaintWatch {
 public:
  PaintWatch(Gtk::Window& window, std::function<bool()> shown) : _shown(std::move(shown)) {
    _clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    _after = g_signal_connect(_clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                                auto* w = static_cast<PaintWatch*>(self);
                                w->_lastPaint = g_get_monotonic_time();
                                if (w->_drawn) w->_painted = true;
                              }),
                              this);
  }
  ~PaintWatch() { g_signal_handler_disconnect(_clock, _after); }
  // For a widget whose drawing shows the change: its draw handler calls this.
  void drawn() {
    if (_shown()) _drawn = true;
  }
  void arm() { _drawn = _painted = false; }
  // Runs the main loop until the frame is painted; false when it never comes.
  bool wait() {
    const gint64 deadline = g_get_monotonic_time() + 2 * G_USEC_PER_SEC;
    while (!_painted) {
      if (g_get_monotonic_time() > deadline) return false;
      g_main_context_iteration(nullptr, TRUE);
    }
    return true;
  }
  // Lets the window rest until no frame has been painted for a frame's length (a scroll that
  // brings the new line into view paints a few), as between two taps of a person: the next tap
  // then meets a clock that paints at once rather than one holding to 60 frames a second.
  void rest() {
    for (;;) {
      const gint64 now = g_get_monotonic_time();
      if (now >= _lastPaint + 17000) return;
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
    }
  }

 private:
  std::function<bool()> _shown;
  GdkFrameClock* _clock = nullptr;
  gulong _after = 0;
  gint64 _lastPaint = 0;
  bool _drawn = false, _painted = false;
};

// The taps' median and 90th percentile, in milliseconds.
void reportTaps(benchmark::State& state, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * (ms.size() - 1) + 0.5))]; };
  state.counters["p50_ms"] = at(0.5);
  state.counters["p90_ms"] = at(0.9);
}

// Times one tap by the wall clock: `tap` clicks, then the loop runs until the frame is painted.
template <class Tap>
bool timeTap(benchmark::State& state, PaintWatch& watch, std::vector<double>& taps, const Tap& tap) {
  watch.arm();
  auto start = std::chrono::steady_clock::now();
  tap();
  if (!watch.wait()) return false;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetIterationTime(s);
  taps.push_back(s * 1e3);
  state.PauseTiming();
  watch.rest();
  state.ResumeTiming();
  return true;
}

// The point-of-sale screen in a window on the display, following the store as the program's
// root does: every notification refreshes it.
struct Till : OutletScreen<Gtk::Window> {
  Subscription changed;

  Till() : OutletScreen("quillo-bench-tap-XXXXXX") {
    PosStoreTestPeer{*store}.activeOrderId() = "o-t0";
    window.set_default_size(1280, 720);
    show();
    changed = store->subscribe([this](Changes what) { screen->refresh(what); });
    settle();
  }
  void settle() {
    for (int i = 0; i < 20; ++i) {
      while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
      g_usleep(2000);
    }
  }
  // The order back to its four lines sent to the kitchen.
  void resetOrder() {
    PosStoreTestPeer in{*store};
    Json o = tableOrder(in.boot()["tables"][0], 4);
    in.orders().put(o["id"], o);
    screen->refresh(Change::orders);
    settle();
  }
};

// The item tiles' buttons of the screen, as a finger finds them.
std::vector<Gtk::Button*> itemButtons(Gtk::Widget& root) {
  std::vector<Gtk::Button*> found;
  std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& w) {
    if (auto* b = dynamic_cast<ui::TileButton*>(&w)) found.push_back(b);
    if (auto* c = dynamic_cast<Gtk::Container*>(&w))
      for (Gtk::Widget* child : c->get_children()) walk(*child);
  };
  walk(root);
  return found;
}

void BM_TapToPaintedCart(benchmark::State& state) {
  Till t;
  std::vector<Gtk::Button*> tiles = itemButtons(t.screen->menu());
  if (tiles.size() != kItems) {
    state.SkipWithError("the menu does not show its items");
    return;
  }
  size_t expected = 0;
  PaintWatch watch(t.window, [&] { return t.screen->cart().view().lines.size() == expected; });
  t.screen->cart().signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        watch.drawn();
        return false;
      },
      false);
  std::vector<double> taps;
  // Eight different dishes, each a new line, then the order is back to its four lines.
  int n = 0;
  for (auto _ : state) {
    expected = t.screen->cart().view().lines.size() + 1;
    if (!timeTap(state, watch, taps, [&] { tiles[static_cast<size_t>(n % 8) * 7]->clicked(); })) {
      state.SkipWithError("the cart was never painted with the new line");
      return;
    }
    if (++n % 8 == 0) {
      state.PauseTiming();
      t.resetOrder();
      state.ResumeTiming();
    }
  }
  reportTaps(state, std::move(taps));
}
BENCHMARK(BM_TapToPaintedCart)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_BareLabelAppendPainted(benchmark::State& state) {
  Gtk::Window window;
  Gtk::Box row{Gtk::ORIENTATION_HORIZONTAL};
  Gtk::Button button{"Add"};
  Gtk::Box lines{Gtk::ORIENTATION_VERTICAL};
  std::vector<std::unique_ptr<Gtk::Label>> labels;
  ui::installTheme();
  row.get_style_context()->add_class("quillo-root");
  row.pack_start(button, false, false);
  row.pack_start(lines, true, true);
  window.set_default_size(1280, 720);
  window.add(row);
  window.show_all();
  button.signal_clicked().connect([&] {
    auto label = std::make_unique<Gtk::Label>("Line " + std::to_string(labels.size()));
    label->show();
    lines.pack_start(*label, false, false);
    labels.push_back(std::move(label));
  });
  size_t expected = 0;
  PaintWatch watch(window, [&] { return labels.size() == expected; });
  lines.signal_draw().connect(
      [&](const Cairo::RefPtr<Cairo::Context>&) {
        watch.drawn();
        return false;
      },
      false);
  for (int i = 0; i < 20; ++i) {
    while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
    g_usleep(2000);
  }
  std::vector<double> taps;
  int n = 0;
  for (auto _ : state) {
    expected = labels.size() + 1;
    if (!timeTap(state, watch, taps, [&] { button.clicked(); })) {
      state.SkipWithError("the label was never painted");
      return;
    }
    if (++n % 8 == 0) {
      state.PauseTiming();
      for (auto& l : labels) lines.remove(*l);
      labels.clear();
      while (Gtk::Main::events_pending()) Gtk::Main::iteration(false);
      state.ResumeTiming();
    }
  }
  reportTaps(state, std::move(taps));
}
BENCHMARK(BM_BareLabelAppendPainted)->Unit(benchmark::kMillisecond)->UseManualTime();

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
