// Menu pictures: fetched once over HTTP(S), kept on disk for the next start and in memory for
// this run, decoded off the main thread at about the size they are drawn.
#pragma once
#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

typedef struct _SoupSession SoupSession;

namespace pos::ui {

class ImageLoader {
 public:
  using Done = std::function<void(Glib::RefPtr<Gdk::Pixbuf>)>;

  // How long a picture may take to arrive, in seconds.
  static constexpr unsigned kTimeoutSeconds = 8;

  // Pictures are kept under `cacheDir`; empty: the user's cache folder for this program.
  explicit ImageLoader(std::string cacheDir = {});
  ~ImageLoader();
  ImageLoader(const ImageLoader&) = delete;
  ImageLoader& operator=(const ImageLoader&) = delete;

  // Loads the picture at `url` to cover at least w × h pixels (keeping its shape) and calls
  // `done` with it: at once when it is in memory, later from the main loop otherwise. A picture
  // that cannot be had (not http or https, no answer, not an image) calls nothing. `done` is
  // not called once `owner` has expired, nor after the loader is gone.
  void request(const std::string& url, int w, int h, Done done, std::weak_ptr<void> owner = {});

  // Where the picture of `url` is kept on disk.
  std::string cachePath(const std::string& url) const;
  // How many pictures are on their way.
  size_t waiting() const;

 private:
  struct Core;
  struct Fetch;
  static void onFetched(GObject* source, GAsyncResult* result, gpointer data);
  static void onDecoded(GObject* source, GAsyncResult* result, gpointer data);
  static void decode(Fetch* fetch, GBytes* bytes, bool store);

  std::shared_ptr<Core> _core;
};

}  // namespace pos::ui
