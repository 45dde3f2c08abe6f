// The bridge's method table: every method the page may call, by name, with
// how its JSON arguments are read and its result written. A call carries a
// JSON array of arguments and answers with the JSON result, or with
// {"error": "text"} and a status of 4xx/5xx. Safe for concurrent use; the
// host runs every call on its own thread.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "app/app.h"

namespace pelora::app {

struct BridgeAnswer {
  int status = 200;  // 200; 400 wrong arguments; 404 unknown method; 500 error result
  std::string body;  // the JSON result, or {"error": "text"}
};

class Bridge {
 public:
  explicit Bridge(App& app);

  // Calls method `name` with `argsJson`, a JSON array (empty text: no
  // arguments).
  BridgeAnswer call(std::string_view name, std::string_view argsJson) const;

  // The names of every method, in ascending order.
  std::vector<std::string> names() const;

 private:
  using Method = std::function<BridgeAnswer(const rapidjson::Value& args)>;
  std::map<std::string, Method, std::less<>> methods_;
};

// {"error": "text"}
std::string errorJson(std::string_view text);

}  // namespace pelora::app
