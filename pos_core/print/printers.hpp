// Printer settings (the bill printer and the kitchen printer) and the transport that delivers a
// finished ESC/POS job to a printer.
#pragma once
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "pos_core/core/json.hpp"
#include "pos_core/core/kv.hpp"
#include "pos_core/core/task.hpp"
#include "pos_core/print/escpos.hpp"

namespace pos {

// A failed printout; what() is the text shown to the user.
struct PrintError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct PrinterConfig {
  std::string kind = "none";  // "none", "network", "bluetooth" or "usb"
  std::string address;        // host or IP for "network"; the device address otherwise
  int port = 9100;
  int paperWidth = 80;  // millimetres: 58 or 80
  bool drawer = false;  // a cash drawer hangs on this printer

  // Missing keys take their defaults; anything but an object gives the default configuration.
  static PrinterConfig fromJson(const Json& j);
  Json toJson() const;
  std::string label() const;

  bool operator==(const PrinterConfig&) const = default;
};

// The connection kinds this platform can print to, in the order the settings screen offers them.
std::vector<std::string> kindsForPlatform();

// The configuration itself when the platform offers its kind, otherwise no printer.
PrinterConfig usable(const PrinterConfig& c);

class Printers {
 public:
  // Both printers start as "none" until `load`.
  explicit Printers(KeyValueStore& kv) : _kv(kv) {}

  const PrinterConfig& receipt() const { return _receipt; }
  const PrinterConfig& kitchen() const { return _kitchen; }

  // Reads "printer:receipt" and "printer:kitchen". A missing, empty or unreadable entry, or one of
  // a kind this platform cannot print to, loads as no printer; the stored entry is left alone.
  void load();
  // role: "receipt" or "kitchen". Stores the configuration and makes it current.
  void save(const std::string& role, const PrinterConfig& c);

  // (name, address) of the USB printers the kernel exposes (/dev/usb/lpN), in number order. The
  // name is the device's manufacturer and product, or "USB printer lpN" when it tells none.
  static std::vector<std::pair<std::string, std::string>> usbDevices();
  // The same listing over other roots: printer devices lpN in `devDir`, their sysfs entries in
  // `sysClassDir`. A folder that cannot be read lists nothing.
  static std::vector<std::pair<std::string, std::string>> usbDevicesIn(const std::string& devDir,
                                                                       const std::string& sysClassDir);
  // (name, address) of Bluetooth printers found; this platform finds none.
  static std::vector<std::pair<std::string, std::string>> bluetoothDevices() { return {}; }

  // Delivers the job on a connection of its own; a USB job is written to the device at `address`
  // on a worker thread. Fails with PrintError; connection failures carry the platform's own text.
  // Nothing is queued or retried.
  static Task<> send(PrinterConfig c, Bytes bytes);

 private:
  PrinterConfig _read(const std::string& role);
  KeyValueStore& _kv;
  PrinterConfig _receipt;
  PrinterConfig _kitchen;
};

}  // namespace pos
