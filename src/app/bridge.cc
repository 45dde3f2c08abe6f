/*
 * Builds the bridge's table of callable methods by name and dispatches calls through it. The
 * constructor binds each App member function through Table, which wraps it in a lambda that passes
 * the parsed argument array to Binder. Binder checks the argument count, reads each element into
 * its parameter's type, calls the method and turns the outcome into a status and a JSON body. call
 * looks up the name, parses the argument text and requires a JSON array before running the stored
 * method. The stored lambdas hold the App by reference, so the App must outlive the Bridge.
 */
#include "app/bridge.h"

#include <tuple>
#include <type_traits>
#include <utility>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "core/records_json.h"
#include "core/text.h"

namespace pelora::app {

namespace {

// Singles out Result<void>, so that its error becomes a 500 and its success answers null; every
// other non-void return is written whole as JSON.
template <class T>
struct IsResultVoid : std::false_type {};
template <>
struct IsResultVoid<Result<void>> : std::true_type {};

// Gives a 400 whose message starts with the method name, e.g. "LoadCategory: expects 2 arguments,
// got 1".
BridgeAnswer wrongArguments(std::string_view name, std::string_view why) {
  return {400, errorJson(std::string(name) + ": " + std::string(why))};
}

// Reads the JSON arguments into the method's parameter types, calls it and
// writes its result: nothing as null, an error result as a 500.
template <class R, class... A>
class Binder {
 public:
  template <class F>
  static BridgeAnswer call(std::string_view name, F&& fn, const rapidjson::Value& args) {
    if (args.Size() != sizeof...(A)) {
      return wrongArguments(
          name, "expects " + std::to_string(sizeof...(A)) + " arguments, got " + std::to_string(args.Size()));
    }
    // Parameters are stored without const or reference, so a const std::string& parameter is read
    // into a std::string owned here and handed to the method.
    std::tuple<std::remove_cvref_t<A>...> values;
    std::string bad;
    // The fold reads the elements in order, and readOne does nothing once bad is set, so the
    // message names only the first wrong argument.
    readAll(args, values, bad, std::index_sequence_for<A...>{});
    if (!bad.empty()) return wrongArguments(name, bad);
    if constexpr (std::is_void_v<R>) {
      std::apply(fn, values);
      return {200, "null"};
    } else if constexpr (IsResultVoid<R>::value) {
      R result = std::apply(fn, values);
      if (!result) return {500, errorJson(result.error().message)};
      return {200, "null"};
    } else {
      return {200, json::toJson(std::apply(fn, values))};
    }
  }

 private:
  template <class Tuple, size_t... I>
  static void readAll(const rapidjson::Value& args, Tuple& values, std::string& bad, std::index_sequence<I...>) {
    (readOne(args[rapidjson::SizeType(I)], std::get<I>(values), I, bad), ...);
  }
  template <class T>
  static void readOne(const rapidjson::Value& v, T& out, size_t index, std::string& bad) {
    // The count shown is 1-based: a bad first element gives "argument 1 has the wrong type".
    if (bad.empty() && !json::read(v, out)) bad = "argument " + std::to_string(index + 1) + " has the wrong type";
  }
};

// Binds a member function of App to its name.
class Table {
 public:
  explicit Table(App& app) : app_(app) {}

  template <class R, class... A>
  std::function<BridgeAnswer(const rapidjson::Value&)> bind(std::string name, R (App::*fn)(A...)) {
    // The lambdas capture the App rather than the Table, so they stay valid after the
    // constructor's local Table is gone.
    App& app = app_;
    return [name = std::move(name), fn, &app](const rapidjson::Value& args) {
      return Binder<R, A...>::call(
          name, [fn, &app](auto&&... a) { return (app.*fn)(a...); }, args);
    };
  }
  // This overload takes const member functions, which the pointer type in the first overload
  // cannot bind.
  template <class R, class... A>
  std::function<BridgeAnswer(const rapidjson::Value&)> bind(std::string name, R (App::*fn)(A...) const) {
    App& app = app_;
    return [name = std::move(name), fn, &app](const rapidjson::Value& args) {
      return Binder<R, A...>::call(
          name, [fn, &app](auto&&... a) { return (app.*fn)(a...); }, args);
    };
  }

 private:
  App& app_;
};

}  // namespace

std::string errorJson(std::string_view text) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("error");
  json::write(w, std::string(text));
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

Bridge::Bridge(App& app) {
  Table t(app);
  // Every method the page may call.
#define PELORA_METHOD(name) methods_.emplace(#name, t.bind(#name, &App::name))
  PELORA_METHOD(AppVersion);
  PELORA_METHOD(Bootstrap);
  PELORA_METHOD(LoadCategory);  // id, force
  PELORA_METHOD(LoadAll);       // force
  PELORA_METHOD(SearchNews);    // query
  PELORA_METHOD(Ticker);
  PELORA_METHOD(LiveStatsNow);
  PELORA_METHOD(SetRefreshInterval);  // sec
  PELORA_METHOD(RefreshNow);
  PELORA_METHOD(ImageKey);              // remote
  PELORA_METHOD(ImageKeys);             // remotes
  PELORA_METHOD(ImageKeysFast);         // remotes
  PELORA_METHOD(OpenExternal);          // target
  PELORA_METHOD(OpenArticle);           // target
  PELORA_METHOD(OpenArticleWithTitle);  // target, title, sourceURL
  PELORA_METHOD(SaveFirstScreen);       // snapshot
  PELORA_METHOD(FirstScreen);
  PELORA_METHOD(SaveArticle);           // article
  PELORA_METHOD(UnsaveArticle);         // id
  PELORA_METHOD(ListSaved);
  PELORA_METHOD(MarkRead);  // id
  PELORA_METHOD(ClearRead);
  PELORA_METHOD(GetSettings);
  PELORA_METHOD(SetSetting);  // key, value
  PELORA_METHOD(GetNotification);
  PELORA_METHOD(SetNotification);  // enabled, breakingOnly, minInterval, maxPerDay
  PELORA_METHOD(NotifyTest);       // title, message, imageKey, imageURL, link
  PELORA_METHOD(SourceHealth);
  PELORA_METHOD(CacheInfo);
  PELORA_METHOD(RebuildCache);
  PELORA_METHOD(TranslateBatch);    // texts, target
  PELORA_METHOD(TranslateReader);   // title, description, body, target
  PELORA_METHOD(TranslateArticle);  // body, target
  PELORA_METHOD(WinMinimize);
  PELORA_METHOD(WinMaximize);
  PELORA_METHOD(WinClose);
  PELORA_METHOD(WindowIsMaximised);
  PELORA_METHOD(WinShowFromTray);
  PELORA_METHOD(WinQuit);
#undef PELORA_METHOD
  // Bytes travel as Base64 text.
  methods_.emplace("ImagePlaceholder", [&app](const rapidjson::Value& args) -> BridgeAnswer {
    if (args.Size() != 0) return wrongArguments("ImagePlaceholder", "expects 0 arguments");
    return {200, json::toJson(text::encodeBase64(app.ImagePlaceholder()))};
  });
}

BridgeAnswer Bridge::call(std::string_view name, std::string_view argsJson) const {
  auto it = methods_.find(name);
  if (it == methods_.end()) return {404, errorJson("unknown method " + std::string(name))};
  rapidjson::Document args;
  // Text that is only whitespace means no arguments, so both "" and " " call the method with an
  // empty array.
  if (argsJson.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    args.SetArray();
  } else {
    auto parsed = json::parse(argsJson);
    // Text that does not parse answers 400 with the parser's message.
    if (!parsed) return wrongArguments(name, parsed.error().message);
    args = std::move(*parsed);
  }
  // A valid non-array such as {} or 3 is rejected here, before Binder calls Size and indexes the
  // arguments by position.
  if (!args.IsArray()) return wrongArguments(name, "the arguments must be a JSON array");
  return it->second(args);
}

std::vector<std::string> Bridge::names() const {
  std::vector<std::string> out;
  // std::map iterates its keys in sorted order, so the names come out ascending.
  for (const auto& [name, method] : methods_) out.push_back(name);
  return out;
}

}  // namespace pelora::app
