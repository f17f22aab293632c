#include "pos_core/ui/shell/image_loader.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace pos::ui {

namespace {

// A picture larger than this is not a menu picture; it is dropped rather than decoded.
constexpr gsize kMaxBytes = 8 * 1024 * 1024;

std::string memoryKey(const std::string& url, int w, int h) {
  return url + '\n' + std::to_string(w) + 'x' + std::to_string(h);
}

bool fetchable(const std::string& url) {
  const char* scheme = g_uri_peek_scheme(url.c_str());
  return scheme && (std::strcmp(scheme, "http") == 0 || std::strcmp(scheme, "https") == 0);
}

// What the worker thread gets: the bytes (or the file to read them from), the size to cover,
// and where to keep the bytes once they proved to be a picture.
struct Job {
  GBytes* bytes = nullptr;
  std::string readPath;
  std::string writePath;
  int w = 0, h = 0;
  ~Job() {
    if (bytes) g_bytes_unref(bytes);
  }
};

// Decodes straight at the smallest size that still covers the tile: a large photo is never
// held at full size, and JPEG decodes much faster scaled.
void sizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* job = static_cast<Job*>(data);
  if (width <= 0 || height <= 0 || job->w <= 0 || job->h <= 0) return;
  double scale = std::max(static_cast<double>(job->w) / width, static_cast<double>(job->h) / height);
  if (scale >= 1) return;
  int sw = std::max(1, static_cast<int>(std::ceil(width * scale)));
  int sh = std::max(1, static_cast<int>(std::ceil(height * scale)));
  gdk_pixbuf_loader_set_size(loader, sw, sh);
}

void decodeInThread(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<Job*>(data);
  GBytes* bytes = job->bytes ? g_bytes_ref(job->bytes) : nullptr;
  if (!bytes && !job->readPath.empty()) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents(job->readPath.c_str(), &contents, &length, nullptr)) bytes = g_bytes_new_take(contents, length);
  }
  if (!bytes || g_bytes_get_size(bytes) == 0 || g_bytes_get_size(bytes) > kMaxBytes) {
    if (bytes) g_bytes_unref(bytes);
    g_task_return_pointer(task, nullptr, nullptr);
    return;
  }

  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  g_signal_connect(loader, "size-prepared", G_CALLBACK(sizePrepared), job);
  bool written = gdk_pixbuf_loader_write_bytes(loader, bytes, nullptr);
  // Closing is needed either way; only a clean close means a whole picture.
  bool closed = gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* picture = nullptr;
  if (written && closed) {
    if (GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader))
      picture = gdk_pixbuf_apply_embedded_orientation(decoded);  // a phone photo stands upright
  }
  g_object_unref(loader);

  if (picture && !job->writePath.empty()) {
    gchar* dir = g_path_get_dirname(job->writePath.c_str());
    if (g_mkdir_with_parents(dir, 0700) == 0) {
      gsize size = 0;
      const void* data = g_bytes_get_data(bytes, &size);
      // Written whole or not at all (a temporary file renamed into place): a reader never sees
      // half a picture.
      g_file_set_contents(job->writePath.c_str(), static_cast<const gchar*>(data), static_cast<gssize>(size), nullptr);
    }
    g_free(dir);
  }
  g_bytes_unref(bytes);
  g_task_return_pointer(task, picture, g_object_unref);
}

}  // namespace

struct ImageLoader::Core {
  struct Waiter {
    Done done;
    std::weak_ptr<void> owner;
    bool owned = false;
  };

  SoupSession* session = nullptr;
  GCancellable* cancellable = nullptr;
  std::string dir;
  std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> memory;
  // Requests waiting for a picture on its way, by memory key: one fetch serves them all.
  std::map<std::string, std::vector<Waiter>> waiting;

  void deliver(const std::string& key, const Glib::RefPtr<Gdk::Pixbuf>& picture) {
    memory[key] = picture;
    finish(key, picture);
  }
  // Nothing is called on failure: the tiles keep their placeholders. A later request tries again.
  void fail(const std::string& key) { finish(key, {}); }

  void finish(const std::string& key, const Glib::RefPtr<Gdk::Pixbuf>& picture) {
    auto it = waiting.find(key);
    if (it == waiting.end()) return;
    std::vector<Waiter> waiters = std::move(it->second);
    waiting.erase(it);
    if (!picture) return;
    for (Waiter& w : waiters)
      if (!w.owned || !w.owner.expired()) w.done(picture);
  }
};

// One picture on its way: first from the disk, then, when the disk has none, from the network.
struct ImageLoader::Fetch {
  std::weak_ptr<Core> core;
  std::string key, url, path;
  int w = 0, h = 0;
  bool fromNetwork = false;
  SoupMessage* message = nullptr;
  ~Fetch() {
    if (message) g_object_unref(message);
  }
};

ImageLoader::ImageLoader(std::string cacheDir) : _core(std::make_shared<Core>()) {
  if (cacheDir.empty()) {
    gchar* dir = g_build_filename(g_get_user_cache_dir(), QUILLO_APP_ID, "images", nullptr);
    cacheDir = dir;
    g_free(dir);
  }
  _core->dir = std::move(cacheDir);
  _core->session = soup_session_new_with_options("timeout", kTimeoutSeconds, "user-agent", "Quillo POS", nullptr);
  _core->cancellable = g_cancellable_new();
}

ImageLoader::~ImageLoader() {
  // Fetches still on their way end soon, find the loader gone and call nothing.
  g_cancellable_cancel(_core->cancellable);
  g_object_unref(_core->cancellable);
  soup_session_abort(_core->session);
  g_object_unref(_core->session);
}

std::string ImageLoader::cachePath(const std::string& url) const {
  gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, url.c_str(), -1);
  std::string path = _core->dir + G_DIR_SEPARATOR_S + digest;
  g_free(digest);
  return path;
}

size_t ImageLoader::waiting() const { return _core->waiting.size(); }

void ImageLoader::request(const std::string& url, int w, int h, Done done, std::weak_ptr<void> owner) {
  if (!done || !fetchable(url)) return;
  std::string key = memoryKey(url, w, h);
  Core::Waiter waiter{std::move(done), owner, false};
  std::weak_ptr<void> none;
  waiter.owned = owner.owner_before(none) || none.owner_before(owner);
  if (auto hit = _core->memory.find(key); hit != _core->memory.end()) {
    Glib::RefPtr<Gdk::Pixbuf> picture = hit->second;
    waiter.done(picture);
    return;
  }
  auto [it, first] = _core->waiting.try_emplace(key);
  it->second.push_back(std::move(waiter));
  if (!first) return;

  auto* fetch = new Fetch{_core, key, url, cachePath(url), w, h};
  decode(fetch, nullptr, false);
}

void ImageLoader::decode(Fetch* fetch, GBytes* bytes, bool store) {
  auto core = fetch->core.lock();
  auto* job = new Job;
  job->bytes = bytes ? g_bytes_ref(bytes) : nullptr;
  if (!bytes) job->readPath = fetch->path;
  if (store) job->writePath = fetch->path;
  job->w = fetch->w;
  job->h = fetch->h;
  GTask* task = g_task_new(nullptr, core ? core->cancellable : nullptr, onDecoded, fetch);
  g_task_set_task_data(task, job, [](gpointer p) { delete static_cast<Job*>(p); });
  g_task_run_in_thread(task, decodeInThread);
  g_object_unref(task);
}

void ImageLoader::onDecoded(GObject*, GAsyncResult* result, gpointer data) {
  auto* fetch = static_cast<Fetch*>(data);
  auto* picture = static_cast<GdkPixbuf*>(g_task_propagate_pointer(G_TASK(result), nullptr));
  std::shared_ptr<Core> core = fetch->core.lock();
  if (!core) {
    if (picture) g_object_unref(picture);
    delete fetch;
    return;
  }
  if (picture) {
    std::string key = fetch->key;
    delete fetch;
    core->deliver(key, Glib::wrap(picture, false));
    return;
  }
  if (fetch->fromNetwork) {
    core->fail(fetch->key);
    delete fetch;
    return;
  }
  // Not on disk (or no longer readable there): ask the network.
  fetch->fromNetwork = true;
  fetch->message = soup_message_new("GET", fetch->url.c_str());
  if (!fetch->message) {
    core->fail(fetch->key);
    delete fetch;
    return;
  }
  soup_session_send_and_read_async(core->session, fetch->message, G_PRIORITY_LOW, core->cancellable, onFetched, fetch);
}

void ImageLoader::onFetched(GObject* source, GAsyncResult* result, gpointer data) {
  auto* fetch = static_cast<Fetch*>(data);
  GBytes* bytes = soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
  std::shared_ptr<Core> core = fetch->core.lock();
  guint status = soup_message_get_status(fetch->message);
  if (!core || !bytes || status < 200 || status > 299) {
    if (core) core->fail(fetch->key);
    if (bytes) g_bytes_unref(bytes);
    delete fetch;
    return;
  }
  decode(fetch, bytes, true);
  g_bytes_unref(bytes);
}

}  // namespace pos::ui
