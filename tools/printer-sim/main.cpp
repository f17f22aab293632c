// quillo-printer-sim: a virtual ESC/POS network printer for development and tests.
// Every TCP connection on 127.0.0.1 is one job. The job's raw bytes go to <out>/job-NNNN.bin,
// each raster image it prints to <out>/job-NNNN-imgK.pbm (K from 1, in the order of the
// rendering's "[image WxH]" lines), its text rendering to <out>/job-NNNN.txt (written last, each
// file atomically) and to standard output.
//
// Like a real printer it answers real-time status requests (DLE EOT 1–4) at once, on the open
// connection, and leaves them out of the job. What it reports is the flags it was started with
// (--paper-out, --cover-open) together with the words in the control file (--control FILE:
// "paper-out", "cover-open"), read at every request, so that a test can run out of paper and put
// a new roll in while the printer runs. --refuse-for N keeps the port bound but refuses every
// connection for the first N seconds, as a printer still starting up or switched off does.
#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>

#include "pos_core/core/async.hpp"
#include "pos_core/print/render.hpp"

namespace {

constexpr gsize kMaxJob = 16u << 20;  // a job larger than this is cut off and shown as such
constexpr guint kIdleSeconds = 30;    // a silent connection is taken as a finished job

struct Options {
  int port = 9100;
  std::string out = "printer-jobs";
  int paper = 80;
  bool paperOut = false;
  bool coverOpen = false;
  std::string control;  // a file whose words say what the printer reports; none: only the flags
  int refuseFor = 0;    // seconds from the start in which every connection is refused
};

struct Sim {
  Options opt;
  unsigned jobs = 0;
  GMainLoop* loop = nullptr;
};

Sim sim;

[[noreturn]] void usage(const std::string& why, int status = 2) {
  (status ? std::cerr : std::cout)
      << "quillo-printer-sim: " << why << "\n"
      << "usage: quillo-printer-sim [--port N (default 9100, 0 = any free port)] [--out DIR (default printer-jobs)]\n"
      << "                          [--paper 58|80 (width of the rendering, default 80)]\n"
      << "                          [--paper-out] [--cover-open] [--control FILE] [--refuse-for SECONDS]\n";
  std::exit(status);
}

int number(const std::string& flag, const char* text, int lo, int hi) {
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (!*text || *end || v < lo || v > hi) usage(flag + " wants a number from " + std::to_string(lo) + " to " + std::to_string(hi));
  return static_cast<int>(v);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) usage(a + " wants a value");
      return argv[++i];
    };
    if (a == "--port")
      o.port = number(a, value(), 0, 65535);
    else if (a == "--out")
      o.out = value();
    else if (a == "--paper")
      o.paper = number(a, value(), 1, 1000);
    else if (a == "--paper-out")
      o.paperOut = true;
    else if (a == "--cover-open")
      o.coverOpen = true;
    else if (a == "--control")
      o.control = value();
    else if (a == "--refuse-for")
      o.refuseFor = number(a, value(), 0, 86400);
    else if (a == "--help" || a == "-h")
      usage("a virtual ESC/POS network printer on 127.0.0.1", 0);
    else
      usage("unknown option " + a);
  }
  return o;
}

bool writeFile(const std::string& path, const char* data, gsize size) {
  GError* e = nullptr;
  if (g_file_set_contents(path.c_str(), data, static_cast<gssize>(size), &e)) return true;
  std::cerr << "quillo-printer-sim: cannot write " << path << ": " << e->message << "\n";
  g_error_free(e);
  return false;
}

// Numbering goes on after the jobs already in the folder, so a restart overwrites nothing.
unsigned lastJob(const std::string& dir) {
  unsigned last = 0;
  if (GDir* d = g_dir_open(dir.c_str(), 0, nullptr)) {
    while (const gchar* name = g_dir_read_name(d)) {
      unsigned n = 0;
      char ext[8] = {};
      if (std::sscanf(name, "job-%u.%3s", &n, ext) == 2 && n > last) last = n;
    }
    g_dir_close(d);
  }
  return last;
}

std::string peerOf(GSocketConnection* conn) {
  pos::GPtr<GSocketAddress> a(g_socket_connection_get_remote_address(conn, nullptr));
  if (!a || !G_IS_INET_SOCKET_ADDRESS(a.get())) return "?";
  gchar* ip = g_inet_address_to_string(g_inet_socket_address_get_address(G_INET_SOCKET_ADDRESS(a.get())));
  std::string s = ip ? ip : "?";
  g_free(ip);
  return s;
}

void store(const pos::Bytes& job, const std::string& note, const std::string& peer) {
  unsigned n = ++sim.jobs;
  char name[32];
  std::snprintf(name, sizeof name, "job-%04u", n);
  std::string base = sim.opt.out + "/" + name;
  pos::RenderedJob rendered = pos::renderJob(job, sim.opt.paper);
  std::string& text = rendered.text;
  if (!note.empty()) text += note + "\n";
  writeFile(base + ".bin", reinterpret_cast<const char*>(job.data()), job.size());
  for (std::size_t k = 0; k < rendered.images.size(); ++k) {
    std::string image = pos::pbm(rendered.images[k]);
    writeFile(base + "-img" + std::to_string(k + 1) + ".pbm", image.data(), image.size());
  }
  writeFile(base + ".txt", text.data(), text.size());
  std::cout << "=== " << name << ": " << job.size() << " bytes from " << peer << " ===\n" << text << std::flush;
}

struct Condition {
  bool paperOut = false;
  bool coverOpen = false;
};

Condition condition() {
  Condition c{sim.opt.paperOut, sim.opt.coverOpen};
  if (sim.opt.control.empty()) return c;
  gchar* text = nullptr;
  if (!g_file_get_contents(sim.opt.control.c_str(), &text, nullptr, nullptr)) return c;
  std::string words = text;
  g_free(text);
  c.paperOut = c.paperOut || words.find("paper-out") != std::string::npos;
  c.coverOpen = c.coverOpen || words.find("cover-open") != std::string::npos;
  return c;
}

// The answer to DLE EOT n, as an ESC/POS printer gives it: bits 1 and 4 always set; n = 1 the
// printer (bit 3 offline), 2 the offline cause (bit 2 cover open, bit 5 stopped at paper end),
// 3 errors (none here), 4 the roll sensor (bits 2–3 near end, 5–6 paper end).
std::uint8_t statusByte(std::uint8_t n) {
  const Condition c = condition();
  std::uint8_t b = 0x12;
  switch (n) {
    case 1: if (c.paperOut || c.coverOpen) b |= 0x08; break;
    case 2: b |= (c.coverOpen ? 0x04 : 0) | (c.paperOut ? 0x20 : 0); break;
    case 4: if (c.paperOut) b |= 0x0C | 0x60; break;
    default: break;
  }
  return b;
}

// Takes the status requests out of the bytes as they arrive (a request may be split between two
// reads: `held` keeps its start) and answers each one on `out` at once.
void takeStatusRequests(const std::uint8_t* data, gsize size, pos::Bytes& job, pos::Bytes& held, bool& asked,
                        GOutputStream* out) {
  for (gsize i = 0; i < size; ++i) {
    const std::uint8_t c = data[i];
    if (held.empty() && c != 0x10) {
      job.push_back(c);
      continue;
    }
    held.push_back(c);
    if (held.size() == 2 && held[1] != 0x04) {
      job.insert(job.end(), held.begin(), held.end());  // a DLE that asks nothing: printed as sent
      held.clear();
    } else if (held.size() == 3) {
      if (held[2] >= 1 && held[2] <= 4) {
        const std::uint8_t reply = statusByte(held[2]);
        asked = true;
        g_output_stream_write_all(out, &reply, 1, nullptr, nullptr, nullptr);
        g_output_stream_flush(out, nullptr, nullptr);
      } else {
        job.insert(job.end(), held.begin(), held.end());
      }
      held.clear();
    }
  }
}

// One connection, one job: read until the sender closes, then store what arrived.
pos::Task<> handle(pos::GPtr<GSocketConnection> conn) {
  std::string peer = peerOf(conn.get());
  g_socket_set_timeout(g_socket_connection_get_socket(conn.get()), kIdleSeconds);
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn.get()));
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn.get()));
  pos::Bytes job, held;
  bool asked = false;
  std::string note;
  while (true) {
    auto r = co_await pos::gio_async([&](GAsyncReadyCallback cb, gpointer ud) {
      g_input_stream_read_bytes_async(in, 64 * 1024, G_PRIORITY_DEFAULT, nullptr, cb, ud);
    });
    GError* e = nullptr;
    GBytes* chunk = g_input_stream_read_bytes_finish(in, r.get(), &e);
    if (!chunk) {
      note = std::string("[connection ended early: ") + e->message + "]";
      g_error_free(e);
      break;
    }
    gsize size = 0;
    auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &size));
    if (size > 0) takeStatusRequests(data, size, job, held, asked, out);
    g_bytes_unref(chunk);
    if (size == 0) break;
    if (job.size() > kMaxJob) {
      job.resize(kMaxJob);
      note = "[job cut off at " + std::to_string(kMaxJob) + " bytes]";
      break;
    }
  }
  g_io_stream_close(G_IO_STREAM(conn.get()), nullptr, nullptr);
  job.insert(job.end(), held.begin(), held.end());
  // A connection that only asked for the status printed nothing.
  if (asked && job.empty() && note.empty()) co_return;
  store(job, note, peer);
}

gboolean onIncoming(GSocketService*, GSocketConnection* conn, GObject*, gpointer) {
  g_object_ref(conn);
  handle(pos::GPtr<GSocketConnection>(conn)).detach();
  return TRUE;
}

gboolean onSignal(gpointer) {
  g_main_loop_quit(sim.loop);
  return G_SOURCE_REMOVE;
}

void reportFailure(std::exception_ptr e) noexcept {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    std::cerr << "quillo-printer-sim: job failed: " << ex.what() << "\n";
  } catch (...) {
    std::cerr << "quillo-printer-sim: job failed\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  sim.opt = parse(argc, argv);
  if (g_mkdir_with_parents(sim.opt.out.c_str(), 0755) != 0) {
    std::cerr << "quillo-printer-sim: cannot create " << sim.opt.out << "\n";
    return 1;
  }
  sim.jobs = lastJob(sim.opt.out);
  pos::setUnobservedHook(reportFailure);

  // The socket is bound at once, so the port is known; it listens only when connections are
  // taken: until then the kernel refuses them, as with a printer that is off.
  pos::GPtr<GSocketService> service(g_socket_service_new());
  pos::GPtr<GSocketAddress> want(g_inet_socket_address_new_from_string("127.0.0.1", static_cast<guint>(sim.opt.port)));
  GError* e = nullptr;
  pos::GPtr<GSocket> socket(g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &e));
  if (socket && !g_socket_bind(socket.get(), want.get(), TRUE, &e)) socket.reset();
  if (!socket) {
    std::cerr << "quillo-printer-sim: cannot listen on 127.0.0.1:" << sim.opt.port << ": " << e->message << "\n";
    g_error_free(e);
    return 1;
  }
  pos::GPtr<GSocketAddress> bound(g_socket_get_local_address(socket.get(), nullptr));
  guint port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
  g_signal_connect(service.get(), "incoming", G_CALLBACK(onIncoming), nullptr);
  struct Listen {
    GSocketService* service;
    GSocket* socket;
  } listen{service.get(), socket.get()};
  auto startListening = [](gpointer data) -> gboolean {
    auto* l = static_cast<Listen*>(data);
    GError* err = nullptr;
    if (!g_socket_listen(l->socket, &err) ||
        !g_socket_listener_add_socket(G_SOCKET_LISTENER(l->service), l->socket, nullptr, &err)) {
      std::cerr << "quillo-printer-sim: cannot listen: " << err->message << "\n";
      g_error_free(err);
      std::exit(1);
    }
    g_socket_service_start(l->service);
    return G_SOURCE_REMOVE;
  };
  if (sim.opt.refuseFor > 0)
    g_timeout_add_seconds(static_cast<guint>(sim.opt.refuseFor), startListening, &listen);
  else
    startListening(&listen);

  sim.loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGINT, onSignal, nullptr);
  g_unix_signal_add(SIGTERM, onSignal, nullptr);
  // Tests read the port from this first line.
  std::cout << "quillo-printer-sim listening on 127.0.0.1:" << port << ", jobs in " << sim.opt.out << std::endl;
  if (sim.opt.refuseFor > 0) std::cout << "refusing connections for " << sim.opt.refuseFor << " s" << std::endl;
  g_main_loop_run(sim.loop);
  g_main_loop_unref(sim.loop);
  return 0;
}
