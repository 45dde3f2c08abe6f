// The desktop window's entry point. The window (the desktop host with its
// GTK window and WebKitGTK view, and the tray) is a shared object of its own,
// pelora-window.so, which the program loads with dlopen only to open the
// window; the program's other modes never map GTK or WebKit. The shared
// object takes the rest of the library from the program that loads it, so
// the two must come from the same build: the program compares the version
// below with its own before calling the entry point.
#pragma once

namespace pelora::window {

// The file name of the shared object and its two symbols.
inline constexpr char kWindowLibrary[] = "pelora-window.so";
inline constexpr char kWindowMainSymbol[] = "pelora_window_main";
inline constexpr char kWindowVersionSymbol[] = "pelora_window_version";

// Runs the desktop program until it ends: one per user (a second launch
// shows the first one's window and answers 0), the application object, the
// window and the tray, through runHost. Answers the exit status. Called once,
// on the main thread, with SIGINT and SIGTERM blocked, when a desktop
// session is present.
using WindowMain = int (*)();
using WindowVersion = const char* (*)();

}  // namespace pelora::window

extern "C" {
int pelora_window_main();
// The version of the program the shared object was built with.
const char* pelora_window_version();
}
