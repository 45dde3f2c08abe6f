// What each mode of pelora-news maps into its process. --version, --help and
// --serve never load GTK, GDK, WebKit or the tray's indicator (read from the
// dynamic loader's own record of every file it loads, and from the serving
// process's /proc/PID/maps); opening the window loads them with the window's
// shared object, found beside the program in the build tree. A window
// library of another version, one that needs what the program lacks, or none
// is refused before anything of it runs.
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "host/window_library.h"
#include "testing/child_process.h"
#include "testing/temp_folder.h"

namespace pelora {
namespace {

using namespace std::chrono_literals;
using testing::ChildProcess;
namespace fs = std::filesystem;

// The libraries that only the window may bring.
constexpr const char* kWindowOnly[] = {"libgtk-3.so", "libgdk-3.so", "libwebkit2gtk-4.1.so",
                                       "libjavascriptcoregtk-4.1.so", "libayatana-appindicator3.so"};

std::string windowLibrariesIn(const std::string& text) {
  std::string found;
  for (const char* name : kWindowOnly) {
    if (text.find(name) != std::string::npos) found += std::string(name) + " ";
  }
  return found;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StartTest : public ::testing::Test {
 protected:
  std::map<std::string, std::string> environment() const {
    std::map<std::string, std::string> env{{"LOCALAPPDATA", data_.str()}};
    // Nothing listens there: every feed fails at once, and nothing leaves
    // the machine.
    for (const char* name : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"})
      env[name] = "http://127.0.0.1:9";
    for (const char* name : {"NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy"}) env[name] = "";
    return env;
  }

  // Runs the program to its end with the dynamic loader recording every file
  // it loads; answers that record, with the program's output before it.
  std::string loadedBy(const std::vector<std::string>& args, std::map<std::string, std::string> env,
                       std::optional<int>* status = nullptr) {
    const std::string record = data_.file("loader");
    env["LD_DEBUG"] = "files";
    env["LD_DEBUG_OUTPUT"] = record;
    std::vector<std::string> argv{"sh", "-c", std::string(PELORA_PROGRAM) + " \"$@\" 2>&1", "pelora-news"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess program(argv, env);
    std::string out;
    while (auto line = program.readLine(30s)) out += *line + "\n";
    const auto exited = program.wait(30s);
    if (status != nullptr) *status = exited;
    // The loader writes to record.PID, for the program's own process.
    std::string loaded;
    for (const auto& entry : fs::directory_iterator(data_.path())) {
      if (entry.path().filename().string().rfind("loader.", 0) == 0) {
        loaded += readAll(entry.path().string());
        fs::remove(entry.path());
      }
    }
    return out + loaded;
  }

  testing::TempFolder data_{"pelora-start-e2e"};
};

TEST_F(StartTest, VersionAndHelpLoadNoWindowLibrary) {
  for (const char* option : {"--version", "--help"}) {
    const std::string record = loadedBy({option}, environment());
    ASSERT_NE(record.find("libc.so"), std::string::npos) << option << ": no loader record\n" << record;
    EXPECT_EQ(windowLibrariesIn(record), "") << option;
    EXPECT_EQ(record.find("pelora-window.so"), std::string::npos) << option;
  }
}

TEST_F(StartTest, TheBrowserHostServesWithoutAWindowLibrary) {
  ChildProcess program({PELORA_PROGRAM, "--serve", "--port", "0"}, environment());
  std::optional<std::string> line;
  while ((line = program.readLine(30s)) && line->find("serving on") == std::string::npos) {
  }
  ASSERT_TRUE(line.has_value()) << "the browser host never served";
  const std::string maps = readAll("/proc/" + std::to_string(program.pid()) + "/maps");
  ASSERT_NE(maps.find("libcurl"), std::string::npos) << maps;  // the serving process's own map
  EXPECT_EQ(windowLibrariesIn(maps), "");
  EXPECT_EQ(maps.find("pelora-window.so"), std::string::npos);
  EXPECT_EQ(program.stop(), std::optional<int>(0));
}

// True when another desktop Pelora News holds this user's instance lock.
bool instanceLockTaken() {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "PeloraNewsAppMutex." + std::to_string(getuid());
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  const bool taken = ::bind(fd, reinterpret_cast<sockaddr*>(&address),
                            socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) != 0;
  ::close(fd);
  return taken;
}

TEST_F(StartTest, TheWindowComesFromItsLibraryBesideTheProgram) {
  if (instanceLockTaken()) GTEST_SKIP() << "a desktop Pelora News already runs for this user";
  // A display that does not exist: the window's library loads, with GTK and
  // WebKit, and the window then fails to open.
  auto env = environment();
  env["DISPLAY"] = ":65001";
  env["WAYLAND_DISPLAY"] = "";
  std::optional<int> status;
  const std::string record = loadedBy({}, env, &status);
  const std::string beside = (fs::path(PELORA_PROGRAM).parent_path() / "pelora-window.so").string();
  EXPECT_NE(record.find("file=" + beside), std::string::npos) << record;
  EXPECT_NE(windowLibrariesIn(record), "");
  EXPECT_EQ(status, std::optional<int>(1));
  EXPECT_NE(record.find("desktop host:"), std::string::npos) << record;
  EXPECT_NE(record.find("pelora-news --serve"), std::string::npos) << record;
}

TEST(WindowLibrary, OneOfAnotherVersionOneLackingFunctionsOrNoneIsRefusedBeforeItsEntryRuns) {
  // The stale one's entry would answer 99 if it were called.
  const auto stale = host::loadWindow(PELORA_STALE_PROGRAM);
  ASSERT_FALSE(stale.has_value());
  EXPECT_NE(stale.error().message.find("belongs to version 0.0.1"), std::string::npos) << stale.error().message;

  const auto unbound = host::loadWindow(PELORA_UNBOUND_PROGRAM);
  ASSERT_FALSE(unbound.has_value());
  EXPECT_NE(unbound.error().message.find("pelora_function_the_program_lacks"), std::string::npos)
      << unbound.error().message;

  testing::TempFolder empty("pelora-no-window");
  const auto none = host::loadWindow(empty.file("bin/pelora-news"));
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().message.find("is missing"), std::string::npos) << none.error().message;
}

}  // namespace
}  // namespace pelora
