// Printer settings (the bill printer and the kitchen printer) and the transport that delivers a
// finished ESC/POS job to a printer.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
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
  PrintError(const std::string& what, bool maybePrinted, bool printerTrouble = false)
      : std::runtime_error(what), maybePrinted(maybePrinted), printerTrouble(printerTrouble) {}
  // Bytes of the job were on their way: some of it may be on paper.
  bool maybePrinted = false;
  // The printer itself said what is wrong ("paper out", "cover open"); nothing was sent.
  bool printerTrouble = false;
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
  // Every printer starts as "none" until `load`.
  explicit Printers(KeyValueStore& kv) : _kv(kv) {}

  const PrinterConfig& receipt() const { return _receipt; }
  const PrinterConfig& kitchen() const { return _kitchen; }
  // Whether bills, slips and credit notes have a printer (tickets fall back to it too).
  bool hasBillPrinter() const { return _receipt.kind != "none"; }
  // The printer of a kitchen station of its own ("kitchen" is the kitchen printer); "none" when
  // the station has none.
  PrinterConfig station(const std::string& name) const;

  // Reads "printer:receipt", "printer:kitchen" and "printer:stations" (an object of station name
  // to printer). A missing, empty or unreadable entry, or one of a kind this platform cannot
  // print to, loads as no printer; the stored entry is left alone.
  void load();
  // role: "receipt", "kitchen" or "station:<name>". Stores the configuration and makes it current.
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
  // A network printer is first asked for its state (DLE EOT 4 and 2, as ESC/POS printers answer
  // on the open connection): out of paper or with the cover open it gets nothing and the error
  // says so. A printer that does not answer within two seconds is not asked again in this run.
  // Nothing is queued or retried.
  static Task<> send(PrinterConfig c, Bytes bytes);

  // The trouble a printer reports in its answers to DLE EOT 4 (paper sensor) and DLE EOT 2
  // (offline cause): "paper out", "cover open", or "" when none. Nothing when the bytes are not
  // status bytes.
  static std::optional<std::string> troubleIn(std::uint8_t paper, std::uint8_t offline);

 private:
  PrinterConfig _read(const std::string& role);
  KeyValueStore& _kv;
  PrinterConfig _receipt;
  PrinterConfig _kitchen;
  std::map<std::string, PrinterConfig> _stations;
};

}  // namespace pos
