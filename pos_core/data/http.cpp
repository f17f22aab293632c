#include "pos_core/data/http.hpp"

#include <utility>

#include "pos_core/core/async.hpp"

namespace pos {

namespace {

// Cancels `cancel` when the span passes, unless stopped first.
class Deadline {
 public:
  Deadline(GCancellable* cancel, std::chrono::milliseconds span) : _cancel(cancel) {
    _source = g_timeout_add(static_cast<guint>(span.count()), &Deadline::fire, this);
  }
  ~Deadline() { stop(); }
  Deadline(const Deadline&) = delete;
  Deadline& operator=(const Deadline&) = delete;
  void stop() {
    if (_source) g_source_remove(_source);
    _source = 0;
  }
  bool fired() const { return _fired; }

 private:
  static gboolean fire(gpointer p) {
    auto* d = static_cast<Deadline*>(p);
    d->_fired = true;
    d->_source = 0;
    g_cancellable_cancel(d->_cancel);
    return G_SOURCE_REMOVE;
  }
  GCancellable* _cancel;
  guint _source = 0;
  bool _fired = false;
};

[[noreturn]] void failWith(GError* e, const Deadline& deadline, bool written) {
  ErrorPtr owned(e);
  if (deadline.fired() && g_error_matches(e, G_IO_ERROR, G_IO_ERROR_CANCELLED))
    throw HttpFailure(HttpFailure::timeout, "no reply in time", written);
  throw HttpFailure(HttpFailure::network, e ? e->message : "the exchange failed", written);
}

// Notes when libsoup has written the request's body (an empty one included) to the connection.
// The error code alone cannot say it: when libsoup tries a request again after a kept-alive
// connection dropped it, the last try's "refused" hides that an earlier one went out whole.
class WrittenWatch {
 public:
  explicit WrittenWatch(SoupMessage* msg) : _msg(msg) {
    _handler = g_signal_connect(msg, "wrote-body", G_CALLBACK(&WrittenWatch::wrote), &_written);
  }
  ~WrittenWatch() { g_signal_handler_disconnect(_msg, _handler); }
  WrittenWatch(const WrittenWatch&) = delete;
  WrittenWatch& operator=(const WrittenWatch&) = delete;
  bool written() const { return _written; }

 private:
  static void wrote(SoupMessage*, gpointer flag) { *static_cast<bool*>(flag) = true; }
  SoupMessage* _msg;
  gulong _handler = 0;
  bool _written = false;
};

}  // namespace

Task<HttpReply> httpSend(SoupSession* session, HttpRequest request) {
  GUri* uri = g_uri_parse(request.url.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
  if (!uri) throw HttpFailure(HttpFailure::network, "not a web address: " + request.url);
  GPtr<SoupMessage> msg(soup_message_new_from_uri(request.method.c_str(), uri));
  g_uri_unref(uri);
  if (!msg) throw HttpFailure(HttpFailure::network, "not a web address: " + request.url);
  SoupMessageHeaders* headers = soup_message_get_request_headers(msg.get());
  if (!request.accept.empty()) soup_message_headers_replace(headers, "Accept", request.accept.c_str());
  if (!request.bearer.empty())
    soup_message_headers_replace(headers, "Authorization", ("Bearer " + request.bearer).c_str());
  if (request.hasBody) {
    GBytes* bytes = g_bytes_new(request.body.data(), request.body.size());
    soup_message_set_request_body_from_bytes(msg.get(), request.contentType.c_str(), bytes);
    g_bytes_unref(bytes);
  }

  // Declared after the message, so it lets go of the message's signal before the message goes.
  WrittenWatch watch(msg.get());
  GPtr<GCancellable> cancel(g_cancellable_new());
  std::optional<Deadline> deadline(std::in_place, cancel.get(), request.timeout);
  auto sent = co_await gio_async([&](GAsyncReadyCallback cb, gpointer ud) {
    soup_session_send_async(session, msg.get(), G_PRIORITY_DEFAULT, cancel.get(), cb, ud);
  });
  GError* e = nullptr;
  GPtr<GInputStream> in(soup_session_send_finish(session, sent.get(), &e));
  if (!in) failWith(e, *deadline, watch.written());

  HttpReply reply;
  reply.status = soup_message_get_status(msg.get());

  // The headers are in: the body gets a fresh span of its own.
  deadline.emplace(cancel.get(), request.timeout);
  GPtr<GOutputStream> mem(g_memory_output_stream_new_resizable());
  auto read = co_await gio_async([&](GAsyncReadyCallback cb, gpointer ud) {
    g_output_stream_splice_async(
        mem.get(), in.get(),
        GOutputStreamSpliceFlags(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE | G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
        G_PRIORITY_DEFAULT, cancel.get(), cb, ud);
  });
  // The status line came back: the request certainly arrived.
  if (g_output_stream_splice_finish(mem.get(), read.get(), &e) < 0) failWith(e, *deadline, true);
  deadline.reset();
  auto* out = G_MEMORY_OUTPUT_STREAM(mem.get());
  auto* data = static_cast<const char*>(g_memory_output_stream_get_data(out));
  reply.body.assign(data ? data : "", g_memory_output_stream_get_data_size(out));
  co_return reply;
}

}  // namespace pos
