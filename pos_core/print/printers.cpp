#include "pos_core/print/printers.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <set>
#include <string_view>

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

// A printer out of paper stops taking bytes without failing; the job gives up after this long.
constexpr gint64 kUsbJobLimitUs = 10 * G_USEC_PER_SEC;

// N of a device named "lpN"; nothing for any other name.
std::optional<unsigned> lpNumber(std::string_view name) {
  if (name.size() < 3 || name.substr(0, 2) != "lp") return std::nullopt;
  unsigned n = 0;
  auto [end, ec] = std::from_chars(name.data() + 2, name.data() + name.size(), n);
  if (ec != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return n;
}

// A sysfs attribute without its newline and padding; "" when it cannot be read.
std::string attribute(const std::string& path) {
  gchar* data = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, nullptr, nullptr)) return {};
  std::string s = g_strstrip(data);
  g_free(data);
  return s;
}

std::string usbName(const std::string& sysClassDir, const std::string& lp) {
  // lpN/device is the printer interface of the USB device; the device above it has the strings.
  std::string usb = sysClassDir + "/" + lp + "/device/../";
  std::string name = attribute(usb + "manufacturer");
  std::string product = attribute(usb + "product");
  if (!name.empty() && !product.empty()) name += ' ';
  name += product;
  return name.empty() ? "USB printer " + lp : name;
}

[[noreturn]] void deviceFailure(const std::string& path, int err) {
  // Unplugged or switched off (usblp), or nobody reading (a FIFO standing in for the printer).
  if (err == ENOENT || err == ENXIO || err == ENODEV || err == EPIPE) throw PrintError("Printer not connected");
  throw PrintError("Cannot print to " + path + ": " + g_strerror(err));
}

// Writing to a FIFO whose reader has gone raises SIGPIPE, which would end the program. The signal
// goes to the thread that wrote, so this worker holds it back while it writes and swallows one it
// raised; the write itself then fails with EPIPE.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&_pipe);
    sigaddset(&_pipe, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    _wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &_pipe, &_before);
  }
  ~PipeSignalHeld() {
    sigset_t pending;
    sigpending(&pending);
    if (!_wasPending && sigismember(&pending, SIGPIPE) == 1) {
      timespec noWait{0, 0};
      while (sigtimedwait(&_pipe, nullptr, &noWait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &_before, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t _pipe;
  sigset_t _before;
  bool _wasPending = false;
};

// Waits until the device takes bytes again (or has an error for the next write to report);
// false when the deadline passes first.
bool waitWritable(const std::string& path, int fd, gint64 deadline) {
  for (;;) {
    gint64 left = deadline - g_get_monotonic_time();
    if (left <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    int r = poll(&p, 1, static_cast<int>((left + 999) / 1000));
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) deviceFailure(path, errno);
  }
}

// Blocks: runs on a worker thread.
void writeToDevice(const std::string& path, const Bytes& bytes) {
  // Never O_CREAT: a mistyped address must not leave a file behind. Non-blocking, so a printer
  // that stops taking bytes cannot hold the job past its time limit.
  int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) deviceFailure(path, errno);
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) deviceFailure(path, errno);
  if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) throw PrintError(path + " is not a printer device");

  PipeSignalHeld held;
  const gint64 deadline = g_get_monotonic_time() + kUsbJobLimitUs;
  std::size_t done = 0;
  try {
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      int err = n < 0 ? errno : EAGAIN;  // nothing taken: as busy
      if (err == EINTR) continue;
      if (err != EAGAIN && err != EWOULDBLOCK) deviceFailure(path, err);
      if (!waitWritable(path, fd, deadline)) throw PrintError("Printer did not take the job in time");
    }
    // usblp returns from a non-blocking write while its last block is still on the way and drops
    // that block at close; it reports the device writable once the block is through.
    if (!waitWritable(path, fd, deadline)) throw PrintError("Printer did not take the job in time");
  } catch (const PrintError& e) {
    // Part of the job may be on paper once the device took any of it.
    throw PrintError(e.what(), done > 0);
  }
}

// Printers that did not answer a status request ("host:port"): asking them again would only add
// the wait to every job.
std::set<std::string>& silentPrinters() {
  static std::set<std::string> silent;
  return silent;
}

constexpr guint kStatusWaitSeconds = 2;
// Long enough for a printer busy with an earlier job to take the next; a connection that moves
// nothing for this long has failed.
constexpr guint kIoSeconds = 30;

[[noreturn]] void ioFailure(GError* e, bool maybePrinted) {
  ErrorPtr err(e);
  throw PrintError(e ? e->message : "Printer connection failed", maybePrinted);
}

// Asks the printer for its paper sensor and offline cause and reads the two answers. Nothing when
// it does not answer in time or answers something else.
Task<std::optional<std::string>> askTrouble(GSocketConnection* conn) {
  GSocket* socket = g_socket_connection_get_socket(conn);
  g_socket_set_timeout(socket, kStatusWaitSeconds);
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
  static const std::uint8_t ask[] = {0x10, 0x04, 0x04, 0x10, 0x04, 0x02};
  auto w = co_await gio_async([&](GAsyncReadyCallback cb, gpointer ud) {
    g_output_stream_write_all_async(out, ask, sizeof ask, G_PRIORITY_DEFAULT, nullptr, cb, ud);
  });
  GError* e = nullptr;
  gsize written = 0;
  if (!g_output_stream_write_all_finish(out, w.get(), &written, &e)) ioFailure(e, false);
  std::uint8_t answer[2] = {0, 0};
  gsize got = 0;
  while (got < sizeof answer) {
    auto r = co_await gio_async([&](GAsyncReadyCallback cb, gpointer ud) {
      g_input_stream_read_async(in, answer + got, sizeof answer - got, G_PRIORITY_DEFAULT, nullptr, cb, ud);
    });
    gssize n = g_input_stream_read_finish(in, r.get(), &e);
    if (n < 0 && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
      g_clear_error(&e);
      break;
    }
    if (n < 0) ioFailure(e, false);
    if (n == 0) break;
    got += static_cast<gsize>(n);
  }
  g_socket_set_timeout(socket, kIoSeconds);
  if (got < sizeof answer) co_return std::nullopt;
  co_return Printers::troubleIn(answer[0], answer[1]);
}

Task<> sendToNetworkPrinter(std::string host, guint16 port, Bytes bytes) {
  GPtr<GSocketClient> client(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), kIoSeconds);
  // A printer is on the shop's own network: a proxy set up for the web must not carry its jobs.
  g_socket_client_set_enable_proxy(client.get(), FALSE);
  auto r = co_await gio_async([&](GAsyncReadyCallback cb, gpointer ud) {
    g_socket_client_connect_to_host_async(client.get(), host.c_str(), port, nullptr, cb, ud);
  });
  GError* e = nullptr;
  GPtr<GSocketConnection> conn(g_socket_client_connect_to_host_finish(client.get(), r.get(), &e));
  if (!conn) ioFailure(e, false);

  const std::string peer = host + ":" + std::to_string(port);
  if (!silentPrinters().count(peer)) {
    std::optional<std::string> trouble = co_await askTrouble(conn.get());
    if (!trouble)
      silentPrinters().insert(peer);
    else if (!trouble->empty())
      throw PrintError(*trouble, false, true);
  }

  // From here on bytes leave: a failure may have left part of the job on paper.
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn.get()));
  auto w = co_await gio_async([&](GAsyncReadyCallback cb, gpointer ud) {
    g_output_stream_write_all_async(out, bytes.data(), bytes.size(), G_PRIORITY_DEFAULT, nullptr, cb, ud);
  });
  gsize written = 0;
  if (!g_output_stream_write_all_finish(out, w.get(), &written, &e)) ioFailure(e, true);
  auto c = co_await gio_async([&](GAsyncReadyCallback cb, gpointer ud) {
    g_io_stream_close_async(G_IO_STREAM(conn.get()), G_PRIORITY_DEFAULT, nullptr, cb, ud);
  });
  if (!g_io_stream_close_finish(G_IO_STREAM(conn.get()), c.get(), &e)) ioFailure(e, true);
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

std::vector<std::string> kindsForPlatform() {
#ifdef __linux__
  // The kernel's usblp driver lists attached printers, so they can be chosen from a list.
  return {"none", "network", "usb"};
#else
  return {"none", "network"};
#endif
}

PrinterConfig usable(const PrinterConfig& c) {
  auto kinds = kindsForPlatform();
  return std::find(kinds.begin(), kinds.end(), c.kind) != kinds.end() ? c : PrinterConfig{};
}

PrinterConfig Printers::_read(const std::string& role) {
  auto raw = _kv.kv("printer:" + role);
  Json j = raw ? Json::parse(*raw, nullptr, /*allow_exceptions=*/false) : Json();
  return usable(PrinterConfig::fromJson(j));
}

std::vector<std::pair<std::string, std::string>> Printers::usbDevices() {
#ifdef __linux__
  return usbDevicesIn("/dev/usb", "/sys/class/usbmisc");
#else
  return {};
#endif
}

std::vector<std::pair<std::string, std::string>> Printers::usbDevicesIn(const std::string& devDir,
                                                                       const std::string& sysClassDir) {
  GDir* dir = g_dir_open(devDir.c_str(), 0, nullptr);
  if (!dir) return {};
  std::vector<std::pair<unsigned, std::string>> found;  // (N, "lpN")
  while (const gchar* name = g_dir_read_name(dir)) {
    auto n = lpNumber(name);
    struct stat st;
    // A FIFO counts too: a print bridge, or a test, stands in for a printer that way.
    if (n && stat((devDir + "/" + name).c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)))
      found.emplace_back(*n, name);
  }
  g_dir_close(dir);
  std::sort(found.begin(), found.end());
  std::vector<std::pair<std::string, std::string>> devices;
  for (const auto& [n, lp] : found) devices.emplace_back(usbName(sysClassDir, lp), devDir + "/" + lp);
  return devices;
}

void Printers::load() {
  _receipt = _read("receipt");
  _kitchen = _read("kitchen");
  _stations.clear();
  auto raw = _kv.kv("printer:stations");
  Json all = raw ? Json::parse(*raw, nullptr, /*allow_exceptions=*/false) : Json();
  if (all.is_object())
    for (auto& [name, j] : all.items())
      if (PrinterConfig c = usable(PrinterConfig::fromJson(j)); c.kind != "none") _stations[name] = c;
}

PrinterConfig Printers::station(const std::string& name) const {
  if (name == "kitchen") return _kitchen;
  auto it = _stations.find(name);
  return it == _stations.end() ? PrinterConfig{} : it->second;
}

void Printers::save(const std::string& role, const PrinterConfig& c) {
  constexpr std::string_view kStation = "station:";
  if (role.rfind(kStation, 0) == 0 && role.size() > kStation.size()) {
    const std::string name = role.substr(kStation.size());
    if (name == "kitchen") return save("kitchen", c);
    auto raw = _kv.kv("printer:stations");
    Json all = raw ? Json::parse(*raw, nullptr, /*allow_exceptions=*/false) : Json();
    if (!all.is_object()) all = Json::object();
    if (c.kind == "none")
      all.erase(name);
    else
      all[name] = c.toJson();
    _kv.setKv("printer:stations", all.dump());
    if (c.kind == "none")
      _stations.erase(name);
    else
      _stations[name] = c;
    return;
  }
  // Any other role would be written under a key that `load` never reads back.
  if (role != "receipt" && role != "kitchen") throw std::invalid_argument("Unknown printer role: " + role);
  _kv.setKv("printer:" + role, c.toJson().dump());
  (role == "receipt" ? _receipt : _kitchen) = c;
}

std::optional<std::string> Printers::troubleIn(std::uint8_t paper, std::uint8_t offline) {
  // Every status byte has bit 1 and bit 4 set and bits 0 and 7 clear.
  auto isStatus = [](std::uint8_t b) { return (b & 0x93) == 0x12; };
  if (!isStatus(paper) || !isStatus(offline)) return std::nullopt;
  if ((paper & 0x60) == 0x60 || (offline & 0x20)) return std::string("paper out");
  if (offline & 0x04) return std::string("cover open");
  return std::string();
}

Task<> Printers::send(PrinterConfig c, Bytes bytes) {
  if (c.kind == "bluetooth") throw PrintError("Bluetooth printing is not available on this device");
  if (c.kind == "usb") {
    if (c.address.empty()) throw PrintError("No USB printer chosen");
    // Writing waits on the printer, up to the job's time limit: keep it off the main loop. The job
    // works on copies of its own.
    auto job = [path = c.address, data = std::move(bytes)] { writeToDevice(path, data); };
    auto written = runOnWorker(std::move(job));
    co_await written;
    co_return;
  }
  if (c.kind != "network") throw PrintError("No printer set up");
  if (c.port < 1 || c.port > 65535)
    throw PrintError("Printer port " + std::to_string(c.port) + " is not between 1 and 65535");
  co_await sendToNetworkPrinter(c.address, static_cast<guint16>(c.port), std::move(bytes));
}

}  // namespace pos
