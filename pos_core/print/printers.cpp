#include "pos_core/print/printers.hpp"

#include <algorithm>
#include <climits>

#include "pos_core/core/async.hpp"

namespace pos {

namespace {

// A stored number that does not fit an int keeps its side of the range, so an absurd port still
// fails at send instead of wrapping into a valid one.
int clampedInt(const Json& j, const char* key, int fallback) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return fallback;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() > INT_MAX ? INT_MAX : static_cast<int>(it->get<std::uint64_t>());
  if (it->is_number_integer()) return static_cast<int>(std::clamp<int64_t>(it->get<int64_t>(), INT_MIN, INT_MAX));
  double d = it->get<double>();
  if (d != d) return fallback;
  return static_cast<int>(std::clamp<double>(d, INT_MIN, INT_MAX));
}

}  // namespace

PrinterConfig PrinterConfig::fromJson(const Json& j) {
  PrinterConfig c;
  if (!j.is_object()) return c;
  c.kind = str(j, "kind", c.kind);
  c.address = str(j, "address");
  c.port = clampedInt(j, "port", c.port);
  c.paperWidth = clampedInt(j, "paperWidth", c.paperWidth);
  auto d = j.find("drawer");
  c.drawer = d != j.end() && d->is_boolean() && d->get<bool>();
  return c;
}

Json PrinterConfig::toJson() const {
  Json j = Json::object();
  j["kind"] = kind;
  j["address"] = address;
  j["port"] = port;
  j["paperWidth"] = paperWidth;
  j["drawer"] = drawer;
  return j;
}

std::string PrinterConfig::label() const {
  if (kind == "network") return "Network " + address + ":" + std::to_string(port);
  if (kind == "bluetooth") return "Bluetooth " + address;
  if (kind == "usb") return "USB " + address;
  return "No printer";
}

std::vector<std::string> kindsForPlatform() { return {"none", "network"}; }

PrinterConfig usable(const PrinterConfig& c) {
  auto kinds = kindsForPlatform();
  return std::find(kinds.begin(), kinds.end(), c.kind) != kinds.end() ? c : PrinterConfig{};
}

PrinterConfig Printers::_read(const std::string& role) {
  auto raw = _kv.kv("printer:" + role);
  Json j = raw ? Json::parse(*raw, nullptr, /*allow_exceptions=*/false) : Json();
  return usable(PrinterConfig::fromJson(j));
}

void Printers::load() {
  _receipt = _read("receipt");
  _kitchen = _read("kitchen");
}

void Printers::save(const std::string& role, const PrinterConfig& c) {
  // Any other role would be written under a key that `load` never reads back.
  if (role != "receipt" && role != "kitchen") throw std::invalid_argument("Unknown printer role: " + role);
  _kv.setKv("printer:" + role, c.toJson().dump());
  (role == "receipt" ? _receipt : _kitchen) = c;
}

Task<> Printers::send(PrinterConfig c, Bytes bytes) {
  if (c.kind == "bluetooth") throw PrintError("Bluetooth printing is not available on this device");
  if (c.kind == "usb")
    throw PrintError("USB printing is not available on this device - use a network or Bluetooth printer");
  if (c.kind != "network") throw PrintError("No printer set up");
  if (c.port < 1 || c.port > 65535)
    throw PrintError("Printer port " + std::to_string(c.port) + " is not between 1 and 65535");
  try {
    // No time limit of our own: the operating system decides how long a connection attempt lasts.
    co_await tcpSend(c.address, static_cast<guint16>(c.port), std::string(bytes.begin(), bytes.end()), 0);
  } catch (const GioError& e) {
    throw PrintError(e.what());
  }
}

}  // namespace pos
