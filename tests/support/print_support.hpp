// Helpers of the printing tests: byte spelling and a running quillo-printer-sim.
#pragma once
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include "pos_core/core/kv.hpp"
#include "pos_core/print/escpos.hpp"
#include "pos_core/print/printers.hpp"
#include "pos_core/print/raster.hpp"
#include "support/main_loop.hpp"
#include "support/ports.hpp"

namespace pos::test {

// Settings kept in memory, for printer registries that need no database.
struct MapKv : KeyValueStore {
  std::map<std::string, std::string> m;
  std::optional<std::string> kv(const std::string& key) override {
    auto it = m.find(key);
    return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  void setKv(const std::string& key, const std::string& value) override { m[key] = value; }
};

// A network printer on this machine.
inline PrinterConfig network(int port, int paper = 80) {
  PrinterConfig c;
  c.kind = "network";
  c.address = "127.0.0.1";
  c.port = port;
  c.paperWidth = paper;
  return c;
}

inline std::string hex(const Bytes& b) {
  std::string s;
  char buf[4];
  for (auto c : b) {
    std::snprintf(buf, sizeof buf, "%02X", c);
    if (!s.empty()) s += ' ';
    s += buf;
  }
  return s;
}

inline Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline std::optional<std::string> readFile(const std::string& path) {
  gchar* data = nullptr;
  gsize len = 0;
  if (!g_file_get_contents(path.c_str(), &data, &len, nullptr)) return std::nullopt;
  std::string s(data, len);
  g_free(data);
  return s;
}

// A binary PBM ("P4") as the simulator writes it; nothing for anything else.
inline std::optional<Bitmap> parsePbm(const std::string& file) {
  int w = 0, h = 0, used = 0;
  if (std::sscanf(file.c_str(), "P4 %d %d%n", &w, &h, &used) != 2 || w < 1 || h < 1) return std::nullopt;
  Bitmap b{w, h, {}};
  const std::size_t start = static_cast<std::size_t>(used) + 1;  // one blank after the height
  if (file.size() != start + static_cast<std::size_t>(b.rowBytes() * h)) return std::nullopt;
  b.bits.assign(file.begin() + static_cast<long>(start), file.end());
  return b;
}

// The real printer simulator as a child process on a free port, with its own job folder.
class PrinterSim {
 public:
  // `dir`: a job folder made by the caller (removed with its files afterwards); a new one if empty.
  // `extra`: further options of the simulator ("--paper-out", "--control", FILE, …).
  explicit PrinterSim(int paper = 80, std::string dir = {}, std::vector<std::string> extra = {})
      : _dir(std::move(dir)) {
    if (_dir.empty()) {
      gchar* tmp = g_dir_make_tmp("quillo-sim-XXXXXX", nullptr);
      _dir = tmp;
      g_free(tmp);
    }
    std::string paperArg = std::to_string(paper);
    std::vector<const gchar*> argv = {QUILLO_PRINTER_SIM, "--port", "0", "--out", _dir.c_str(), "--paper",
                                      paperArg.c_str()};
    for (const std::string& a : extra) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    // Standard output goes to a file: a pipe nobody drains would stall the simulator.
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
    g_subprocess_launcher_set_stdout_file_path(launcher, (_dir + "/stdout.log").c_str());
    GError* e = nullptr;
    _proc = g_subprocess_launcher_spawnv(launcher, argv.data(), &e);
    g_object_unref(launcher);
    if (!_proc) throw std::runtime_error(std::string("cannot start the simulator: ") + e->message);
    std::string line;
    pumpUntil([&] {
      auto log = readFile(_dir + "/stdout.log");
      if (!log || log->find('\n') == std::string::npos) return false;
      line = log->substr(0, log->find('\n'));
      return true;
    });
    auto colon = line.rfind(':');
    auto comma = line.find(',', colon == std::string::npos ? 0 : colon);
    if (colon == std::string::npos) throw std::runtime_error("simulator did not report its port: " + line);
    line = line.substr(colon + 1, comma - colon - 1);
    _port = std::stoi(line);
  }
  ~PrinterSim() {
    g_subprocess_send_signal(_proc, SIGTERM);
    g_subprocess_wait(_proc, nullptr, nullptr);
    g_object_unref(_proc);
    if (GDir* d = g_dir_open(_dir.c_str(), 0, nullptr)) {
      while (const gchar* name = g_dir_read_name(d)) g_remove((_dir + "/" + name).c_str());
      g_dir_close(d);
    }
    g_rmdir(_dir.c_str());
  }
  int port() const { return _port; }
  std::string path(int job, const char* ext) const {
    char name[32];
    std::snprintf(name, sizeof name, "/job-%04d", job);
    return _dir + name + ext;
  }
  // Waits until job n (from 1) is stored and returns its raw bytes.
  Bytes job(int n) {
    pumpUntil([&] { return g_file_test(path(n, ".txt").c_str(), G_FILE_TEST_EXISTS); });
    return bytesOf(*readFile(path(n, ".bin")));
  }
  // Image k (from 1) of job n, as the simulator stored it.
  std::optional<Bitmap> image(int n, int k) {
    job(n);
    auto file = readFile(path(n, ("-img" + std::to_string(k) + ".pbm").c_str()));
    return file ? parsePbm(*file) : std::nullopt;
  }
  std::string stdoutText() const { return readFile(_dir + "/stdout.log").value_or(""); }
  std::string rendering(int n) {
    job(n);
    return *readFile(path(n, ".txt"));
  }
  int jobCount() const {
    int n = 0;
    while (hasJob(n + 1)) ++n;
    return n;
  }
  PrinterSim(const PrinterSim&) = delete;
  PrinterSim& operator=(const PrinterSim&) = delete;
  bool hasJob(int n) const { return g_file_test(path(n, ".bin").c_str(), G_FILE_TEST_EXISTS); }

 private:
  std::string _dir;
  GSubprocess* _proc = nullptr;
  int _port = 0;
};

}  // namespace pos::test
