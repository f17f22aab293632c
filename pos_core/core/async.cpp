#include "pos_core/core/async.hpp"

#include <atomic>

namespace pos {

namespace {
std::atomic<UnobservedHook> gHook{nullptr};
}

UnobservedHook setUnobservedHook(UnobservedHook hook) noexcept { return gHook.exchange(hook); }

void detail::reportUnobserved(std::exception_ptr e) noexcept {
  if (auto hook = gHook.load()) return hook(e);
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    g_warning("unhandled failure in a detached task: %s", ex.what());
  } catch (...) {
    g_warning("unhandled failure in a detached task");
  }
}

Task<gsize> tcpSend(std::string host, guint16 port, std::string payload, guint timeoutSeconds) {
  GPtr<GSocketClient> client(g_socket_client_new());
  g_socket_client_set_timeout(client.get(), timeoutSeconds);
  auto r = co_await gio_async([&](GAsyncReadyCallback cb, gpointer ud) {
    g_socket_client_connect_to_host_async(client.get(), host.c_str(), port, nullptr, cb, ud);
  });
  GError* e = nullptr;
  GPtr<GSocketConnection> conn(g_socket_client_connect_to_host_finish(client.get(), r.get(), &e));
  if (!conn) {
    ErrorPtr err(e);
    throw GioError(e);
  }
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn.get()));
  auto w = co_await gio_async([&](GAsyncReadyCallback cb, gpointer ud) {
    g_output_stream_write_all_async(out, payload.data(), payload.size(), G_PRIORITY_DEFAULT, nullptr, cb, ud);
  });
  gsize written = 0;
  if (!g_output_stream_write_all_finish(out, w.get(), &written, &e)) {
    ErrorPtr err(e);
    throw GioError(e);
  }
  auto c = co_await gio_async([&](GAsyncReadyCallback cb, gpointer ud) {
    g_io_stream_close_async(G_IO_STREAM(conn.get()), G_PRIORITY_DEFAULT, nullptr, cb, ud);
  });
  if (!g_io_stream_close_finish(G_IO_STREAM(conn.get()), c.get(), &e)) {
    ErrorPtr err(e);
    throw GioError(e);
  }
  co_return written;
}

}  // namespace pos
