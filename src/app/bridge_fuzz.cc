// libFuzzer harness: the bridge's argument decoding. The first byte picks a
// method, the rest is its JSON argument text; every call must answer 200,
// 400 or 500 (never crash), and a 200 answer must be JSON. The network
// refuses everything, so methods that fetch answer at once.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/app.h"
#include "app/bridge.h"
#include "core/json.h"
#include "news/catalogue.h"

namespace {

class Refusing : public pelora::net::HttpClient {
 public:
  pelora::Result<pelora::net::Response> send(const pelora::Context&, const pelora::net::Request&,
                                             const pelora::net::BodySink&) override {
    return pelora::fail("connection refused");
  }
};

struct World {
  std::string dir;
  std::unique_ptr<pelora::app::App> app;
  std::unique_ptr<pelora::app::Bridge> bridge;
  std::vector<std::string> methods;

  World() {
    // The catalogue is made first so that it goes last at exit: the App's
    // background tasks (a refresh still running when the fuzzer ends) read
    // its desks until the App has joined them.
    (void)pelora::news::catalogue();
    dir = (std::filesystem::temp_directory_path() / "bridge-fuzz-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) std::abort();
    app = std::make_unique<pelora::app::App>(
        pelora::app::AppOptions{.dataDir = dir, .client = std::make_shared<Refusing>()});
    bridge = std::make_unique<pelora::app::Bridge>(*app);
    // Ending the program or loading every desk is not argument decoding.
    for (const std::string& name : bridge->names()) {
      if (name != "WinQuit" && name != "LoadAll") methods.push_back(name);
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  if (size == 0) return 0;
  const std::string& method = world.methods[data[0] % world.methods.size()];
  const std::string_view args(reinterpret_cast<const char*>(data + 1), size - 1);
  const pelora::app::BridgeAnswer answer = world.bridge->call(method, args);
  if (answer.status != 200 && answer.status != 400 && answer.status != 500) std::abort();
  if (answer.status == 200 && !pelora::json::parse(answer.body)) std::abort();
  return 0;
}
