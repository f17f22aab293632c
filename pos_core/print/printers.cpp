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
}

void Printers::save(const std::string& role, const PrinterConfig& c) {
  // Any other role would be written under a key that `load` never reads back.
  if (role != "receipt" && role != "kitchen") throw std::invalid_argument("Unknown printer role: " + role);
  _kv.setKv("printer:" + role, c.toJson().dump());
  (role == "receipt" ? _receipt : _kitchen) = c;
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
  try {
    // No time limit of our own: the operating system decides how long a connection attempt lasts.
    co_await tcpSend(c.address, static_cast<guint16>(c.port), std::string(bytes.begin(), bytes.end()), 0);
  } catch (const GioError& e) {
    throw PrintError(e.what());
  }
}

}  // namespace pos
