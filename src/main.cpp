// Process entry: answers --version and --help; the hosts arrive with the app.
#include <cstdio>
#include <cstring>

#include "core/records.h"

namespace {

void usage(FILE* out) {
  std::fprintf(out,
               "Usage: pelora-news [--version] [--help]\n"
               "\n"
               "Pelora News keeps a live world, war and AI news desk from public feeds.\n"
               "\n"
               "  --version   print the version and exit\n"
               "  --help      print this text and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", pelora::kVersion);
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      usage(stdout);
      return 0;
    }
    std::fprintf(stderr, "pelora-news: unknown argument %s\n", argv[i]);
    usage(stderr);
    return 2;
  }
  std::printf("%s %s\n", pelora::kAppName, pelora::kVersion);
  return 0;
}
