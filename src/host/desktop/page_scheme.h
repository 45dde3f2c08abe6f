// The "pelora" URI scheme that serves the page to the web view: the embedded
// page files at once from memory (the document with the runtime inline and
// the same Content-Security-Policy as the browser host), and every other address through the image
// handler, which runs on a thread of its own so a slow picture never holds
// up the window. WebKit calls the scheme on the GTK thread; answers are
// finished there too.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "core/tasks.h"
#include "host/desktop/main_loop.h"
#include "images/serve.h"

namespace pelora::host::desktop {

inline constexpr char kScheme[] = "pelora";
inline constexpr char kPageAddress[] = "pelora://app/";

using images::ImageAnswer;

// Answers an address the page files lack (the image endpoint serves
// "/img/" followed by an image key). Called on a background thread.
using ImageHandler = std::function<ImageAnswer(const std::string& path)>;

// Makes the document served at "/" from the embedded one (the start-up record
// and the saved first screen written in). Called on the GTK thread; empty:
// the embedded document as it is.
using DocumentSource = std::function<std::string(std::string_view index)>;

// The bodiless 404 the page's image elements fall back from.
ImageAnswer fallbackImageAnswer(const std::string& path);

class PageScheme {
 public:
  // `loop` and `tasks` outlive the scheme and every request it starts.
  PageScheme(MainLoop& loop, TaskGroup& tasks, ImageHandler images, DocumentSource document = {});

  // Serves the scheme in `context`. GTK thread.
  void registerIn(WebKitWebContext* context);

 private:
  static void onRequest(WebKitURISchemeRequest* request, gpointer self);
  void serve(WebKitURISchemeRequest* request);

  MainLoop& loop_;
  TaskGroup& tasks_;
  const ImageHandler images_;
  const DocumentSource document_;
};

}  // namespace pelora::host::desktop
