/*
 * Gives the undecorated window resizing and moving by hand. Eight transparent event boxes sit over
 * the page in the overlay, and a primary press on one starts a resize drag toward its edge.
 * Presses on the view are remembered, so beginMove() can later start a move drag from the last
 * one. onPress records each single press and onRelease clears its held flag, so beginMove() acts
 * only between a press and its release, and once per press. setResizable() shows or hides all
 * eight bands together.
 */
#include "host/desktop/window_frame.h"

namespace pelora::host::desktop {

namespace {

constexpr int kBand = 5;     // the width of an edge band, in pixels
constexpr int kCorner = 12;  // the side of a corner square

struct Band {
  GdkWindowEdge edge;
  GtkAlign halign;
  GtkAlign valign;
  // -1 leaves that dimension unset in gtk_widget_set_size_request, so with FILL alignment the band
  // stretches along the whole side.
  int width;  // -1: the whole side
  int height;
  const char* cursor;
};

// Edges first, corners last, so the corners lie on top.
constexpr Band kBands[8] = {
    {GDK_WINDOW_EDGE_NORTH, GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kBand, "n-resize"},
    {GDK_WINDOW_EDGE_SOUTH, GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kBand, "s-resize"},
    {GDK_WINDOW_EDGE_WEST, GTK_ALIGN_START, GTK_ALIGN_FILL, kBand, -1, "w-resize"},
    {GDK_WINDOW_EDGE_EAST, GTK_ALIGN_END, GTK_ALIGN_FILL, kBand, -1, "e-resize"},
    {GDK_WINDOW_EDGE_NORTH_WEST, GTK_ALIGN_START, GTK_ALIGN_START, kCorner, kCorner, "nw-resize"},
    {GDK_WINDOW_EDGE_NORTH_EAST, GTK_ALIGN_END, GTK_ALIGN_START, kCorner, kCorner, "ne-resize"},
    {GDK_WINDOW_EDGE_SOUTH_WEST, GTK_ALIGN_START, GTK_ALIGN_END, kCorner, kCorner, "sw-resize"},
    {GDK_WINDOW_EDGE_SOUTH_EAST, GTK_ALIGN_END, GTK_ALIGN_END, kCorner, kCorner, "se-resize"},
};

// Runs on realize because the box's GdkWindow exists only from then on. The cursor is looked up by
// name on that window's display, and our reference is dropped once the window holds it.
void setCursorOnRealize(GtkWidget* widget, gpointer name) {
  GdkWindow* window = gtk_widget_get_window(widget);
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), static_cast<const char*>(name));
  gdk_window_set_cursor(window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

// Only a single primary press starts a resize; double clicks and other buttons return FALSE and
// reach whatever lies below. The edge arrives as the handler data packed with GINT_TO_POINTER, and
// TRUE keeps the press from the page.
gboolean startResize(GtkWidget* band, GdkEventButton* event, gpointer edge) {
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  gtk_window_begin_resize_drag(GTK_WINDOW(gtk_widget_get_toplevel(band)), GdkWindowEdge(GPOINTER_TO_INT(edge)),
                               gint(event->button), gint(event->x_root), gint(event->y_root), event->time);
  return TRUE;
}

}  // namespace

WindowFrame::WindowFrame(GtkWindow* window, GtkOverlay* overlay, GtkWidget* view) : window_(window) {
  // i indexes kBands and bands_ alike, both eight long, so setResizable() reaches every band made
  // here.
  for (int i = 0; i < 8; ++i) {
    const Band& b = kBands[i];
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_app_paintable(box, TRUE);  // draws nothing: the page shows through
    gtk_widget_set_halign(box, b.halign);
    gtk_widget_set_valign(box, b.valign);
    gtk_widget_set_size_request(box, b.width, b.height);
    // Without this mask the box receives no presses and could never start a resize.
    gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
    // The name points into kBands, which lives for the whole program; the cast only fits the
    // gpointer parameter.
    g_signal_connect(box, "realize", G_CALLBACK(setCursorOnRealize), const_cast<char*>(b.cursor));
    g_signal_connect(box, "button-press-event", G_CALLBACK(startResize), GINT_TO_POINTER(b.edge));
    gtk_overlay_add_overlay(overlay, box);
    bands_[i] = box;
  }
  // Both handlers get `this` as data and are not disconnected here, so they read the frame for as
  // long as the view emits these signals.
  g_signal_connect(view, "button-press-event", G_CALLBACK(&WindowFrame::onPress), this);
  g_signal_connect(view, "button-release-event", G_CALLBACK(&WindowFrame::onRelease), this);
}

gboolean WindowFrame::onPress(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto* frame = static_cast<WindowFrame*>(self);
  if (event->type == GDK_BUTTON_PRESS) {
    // Root coordinates and the event time are kept because gtk_window_begin_move_drag needs them
    // later, and held marks the button as still down.
    frame->press_ = Press{event->button, event->x_root, event->y_root, event->time, true};
  }
  return FALSE;  // the page still gets every press
}

gboolean WindowFrame::onRelease(GtkWidget*, GdkEventButton*, gpointer self) {
  // A release of any button clears held, so a beginMove() that comes after it does nothing.
  static_cast<WindowFrame*>(self)->press_.held = false;
  return FALSE;
}

void WindowFrame::beginMove() {
  if (!press_.held) return;
  // Cleared before the drag starts, so one press starts at most one move even if the page reports
  // the drag twice.
  press_.held = false;
  gtk_window_begin_move_drag(window_, gint(press_.button), gint(press_.xRoot), gint(press_.yRoot), press_.time);
}

void WindowFrame::setResizable(bool resizable) {
  for (GtkWidget* band : bands_) gtk_widget_set_visible(band, resizable);
}

}  // namespace pelora::host::desktop
