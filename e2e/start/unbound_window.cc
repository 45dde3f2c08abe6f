// A window library that needs a function the program does not have: the
// loader must refuse it when loading, not crash when calling it.
extern "C" {

int pelora_function_the_program_lacks();

const char* pelora_window_version() {
  return "1.0.2";
}

int pelora_window_main() {
  return pelora_function_the_program_lacks();
}

}  // extern "C"
