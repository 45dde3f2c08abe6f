// What a system frame would give the undecorated window: resizing from thin
// bands along its edges and corners (hidden while maximised), and moving it
// when the page reports a drag that began on a --window-drag region. GTK
// thread only.
#pragma once

#include <gtk/gtk.h>

namespace pelora::host::desktop {

class WindowFrame {
 public:
  // Lays the resize bands over `content` inside `overlay`, and watches
  // `view` for the presses a move starts from. The widgets outlive the frame.
  WindowFrame(GtkWindow* window, GtkOverlay* overlay, GtkWidget* view);

  // Starts moving the window from the last press, while its button is held.
  void beginMove();
  // Shows the resize bands only while the window is neither maximised nor
  // full screen.
  void setResizable(bool resizable);

 private:
  struct Press {
    guint button = 0;
    gdouble xRoot = 0;
    gdouble yRoot = 0;
    guint32 time = 0;
    bool held = false;
  };

  static gboolean onPress(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean onRelease(GtkWidget*, GdkEventButton* event, gpointer self);

  GtkWindow* window_;
  GtkWidget* bands_[8] = {};
  Press press_;
};

}  // namespace pelora::host::desktop
