// A window library from another version of the program, which the loader
// must refuse before calling into it.
extern "C" {

const char* pelora_window_version() {
  return "0.0.1";
}

int pelora_window_main() {
  return 99;
}

}  // extern "C"
