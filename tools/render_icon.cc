// Renders the program's icon (an SVG) into a PNG of a given size, so the
// hicolor theme gets every size at build time: render_icon IN.svg SIZE OUT.png
#include <cstdio>
#include <cstdlib>

#include <gdk-pixbuf/gdk-pixbuf.h>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: render_icon IN.svg SIZE OUT.png\n");
    return 2;
  }
  const int size = std::atoi(argv[2]);
  GError* error = nullptr;
  GdkPixbuf* icon = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
  if (icon == nullptr || !gdk_pixbuf_save(icon, argv[3], "png", &error, nullptr)) {
    std::fprintf(stderr, "render_icon: %s\n", error ? error->message : "cannot render");
    return 1;
  }
  g_object_unref(icon);
  return 0;
}
