// A QR code on screen: the UPI link of the pay dialog, the e-bill link of the receipt.
#pragma once
#include <gtkmm.h>

#include <string>
#include <vector>

namespace pos::ui {

// The modules of a text's QR code, row by row, true for dark. Size 0 for a text that has no
// code (empty, or too long for any QR version).
struct QrModules {
  int size = 0;
  std::vector<bool> dark;
  bool at(int x, int y) const { return dark[static_cast<size_t>(y) * static_cast<size_t>(size) + static_cast<size_t>(x)]; }
};
QrModules qrModules(const std::string& text);

// Black modules on white with a quiet zone of four modules, each module a whole number of
// pixels (sharp edges for the customer's camera), as large as fits and centred. The caller
// sets the size request and the accessible name.
class QrView : public Gtk::DrawingArea {
 public:
  static constexpr int kQuietZone = 4;

  QrView();
  explicit QrView(const std::string& text);
  void set_text(const std::string& text);
  const std::string& text() const { return _text; }
  const QrModules& modules() const { return _modules; }
  // The pixels of one module for a square of `side` pixels; 0 when not even one fits.
  static int modulePixels(int side, int modules);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  std::string _text;
  QrModules _modules;
};

}  // namespace pos::ui
