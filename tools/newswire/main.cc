// newswire: the outside world on loopback for Pelora News. Starts the proxy
// (and, when asked, its SOCKS 5 door) with a scenario, writes the run's CA
// certificate, prints one line with the addresses and the CA file, and runs
// until SIGTERM or SIGINT.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <signal.h>
#include <unistd.h>

#include "certs.h"
#include "core/clock.h"
#include "core/files.h"
#include "journal.h"
#include "proxy.h"
#include "scenario.h"
#include "world.h"

namespace {

// Prints to stdout for --help, and to stderr before exiting with status 2 on bad arguments.
void usage(FILE* out) {
  std::fprintf(out,
               "Usage: newswire [--scenario NAME|FILE] [--port N] [--socks-port N] [--ca-file PATH]\n"
               "                [--journal PATH] [--print-scenario NAME]\n"
               "\n"
               "Plays every outside service of Pelora News on 127.0.0.1: a forward proxy for plain\n"
               "requests and CONNECT tunnels, TLS with certificates from a CA made at start.\n"
               "Prints one line: newswire: proxy=http://127.0.0.1:PORT ca=PATH scenario=NAME\n"
               "(and socks=socks5h://127.0.0.1:PORT at its end with --socks-port).\n"
               "Point a program at it with HTTP_PROXY, HTTPS_PROXY and SSL_CERT_FILE, or with\n"
               "ALL_PROXY=socks5h://127.0.0.1:PORT and SSL_CERT_FILE.\n"
               "\n"
               "  --scenario     calm (default), slow, storm, offline, or a scenario file\n"
               "  --port         port to listen on (default: any free port)\n"
               "  --socks-port   also listen as a SOCKS 5 proxy on this port (0: any free port)\n"
               "  --ca-file      where to write the CA certificate (default: a new temporary folder)\n"
               "  --journal      write one JSON line per SOCKS connect and per request served\n"
               "  --print-scenario  print a built-in scenario's text and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
  using namespace pelora::newswire;
  // Port 0 asks for any free port. socksPort stays empty unless --socks-port is given, so 0 there
  // means a SOCKS door on any free port, while no value means no SOCKS door.
  std::string scenarioName = "calm", caFile, journalFile;
  int port = 0;
  std::optional<int> socksPort;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Consumes the next argument as the option's value and advances i past it. A trailing option
    // with no value exits with status 2.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "newswire: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    auto portValue = [&]() -> int {
      const std::string text = value();
      int number = -1;
      // The whole text must parse as a number in range, so "80x", "-1", "70000" and "" are all
      // refused.
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      if (ec != std::errc() || end != text.data() + text.size() || number < 0 || number > 65535) {
        std::fprintf(stderr, "newswire: %s needs a number from 0 to 65535, not \"%s\"\n", arg.c_str(), text.c_str());
        usage(stderr);
        std::exit(2);
      }
      return number;
    };
    if (arg == "--scenario")
      scenarioName = value();
    else if (arg == "--port")
      port = portValue();
    else if (arg == "--socks-port")
      socksPort = portValue();
    else if (arg == "--ca-file")
      caFile = value();
    else if (arg == "--journal")
      journalFile = value();
    else if (arg == "--print-scenario") {
      // Prints and exits at once, so options after it are not read and earlier ones have no
      // effect. An unknown name exits with status 2 here without a message of its own.
      auto text = Scenario::builtinText(value());
      if (!text) return 2;
      std::fputs(text->c_str(), stdout);
      return 0;
    } else if (arg == "--help" || arg == "-h") {
      usage(stdout);
      return 0;
    } else {
      std::fprintf(stderr, "newswire: unknown argument %s\n", arg.c_str());
      usage(stderr);
      return 2;
    }
  }

  // Loaded only after all options are read, so --scenario may appear anywhere on the command line.
  auto scenario = Scenario::load(scenarioName);
  if (!scenario) {
    std::fprintf(stderr, "newswire: %s\n", scenario.error().message.c_str());
    return 2;
  }
  // Stays null without --journal, and the proxy receives that null pointer.
  std::unique_ptr<Journal> journal;
  if (!journalFile.empty()) {
    auto opened = Journal::open(journalFile);
    if (!opened) {
      std::fprintf(stderr, "newswire: %s\n", opened.error().message.c_str());
      return 1;
    }
    journal = std::move(*opened);
  }

  auto ca = CertAuthority::create();
  if (!ca) {
    std::fprintf(stderr, "newswire: %s\n", ca.error().message.c_str());
    return 1;
  }
  std::string madeFolder;
  // mkdtemp replaces the XXXXXX in place, which is why pattern is written through data() and read
  // back as the folder name. This folder is removed at exit; a path given with --ca-file never is.
  if (caFile.empty()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "newswire-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "newswire: cannot make a temporary folder\n");
      return 1;
    }
    madeFolder = pattern;
    caFile = madeFolder + "/ca.pem";
  }
  // The CA file is written before the proxy starts and before the address line is printed, so a
  // client that reads the line finds the file ready.
  if (auto written = pelora::writeFileAtomic(caFile, (*ca)->caPem()); !written) {
    std::fprintf(stderr, "newswire: writing %s: %s\n", caFile.c_str(), written.error().message.c_str());
    return 1;
  }

  // SIGTERM and SIGINT are taken by this thread alone, with sigwait.
  sigset_t signals;
  // Blocked before World and Proxy exist, so every thread they start inherits the mask and the two
  // signals can only be taken by sigwait below.
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Ignored so that writing to a peer that has closed its socket returns an error instead of
  // ending the process.
  signal(SIGPIPE, SIG_IGN);

  World world(*scenario, pelora::systemClock());
  Proxy proxy(*scenario, world, **ca, journal.get());
  if (auto started = proxy.start(port, socksPort); !started) {
    std::fprintf(stderr, "newswire: %s\n", started.error().message.c_str());
    return 1;
  }
  // Read back from the proxy because a requested port of 0 is only chosen when it starts
  // listening.
  std::string socksDoor = socksPort ? " socks=socks5h://127.0.0.1:" + std::to_string(proxy.socksPort()) : "";
  std::printf("newswire: proxy=http://127.0.0.1:%d ca=%s scenario=%s%s\n", proxy.port(), caFile.c_str(),
              scenario->name().c_str(), socksDoor.c_str());
  // Flushed at once because stdout to a pipe is buffered, and a waiting parent needs this line to
  // learn the ports.
  std::fflush(stdout);

  int received = 0;
  // Blocks until SIGTERM or SIGINT arrives; which one arrives does not change the shutdown.
  sigwait(&signals, &received);
  proxy.stop();
  std::fprintf(stderr, "newswire: stopped after %ld requests\n", proxy.served());
  if (!madeFolder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(madeFolder, ignored);
  }
  return 0;
}
