/*
 * Builds the served page by copying the index and replacing fixed marker strings in it: the root
 * and body tags, the heading's title, sub and note, and the empty view. writeFirstScreen() writes
 * only when the snapshot parses, its view passes a blocklist check, and its language and theme
 * equal the start-up record's. pageDocument() then adds the root class after "booting", and
 * pageStartFrom() fetches both records through the bridge. Each replacement touches only the first
 * occurrence of its marker, and a marker missing from the index leaves that part unwritten.
 */
#include "host/page_document.h"

#include <array>

#include <rapidjson/document.h>

#include "core/html_entities.h"
#include "core/json.h"

namespace pelora::host {

namespace {

constexpr std::string_view kRoot = R"(<html lang="en" data-theme="pelora" class="booting">)";
constexpr std::string_view kBody = R"(<body data-theme="pelora">)";
constexpr std::string_view kTitle = R"(<h1 class="head-title" id="headTitle">Home</h1>)";
constexpr std::string_view kSub = R"(<div class="head-sub" id="headSub"></div>)";
constexpr std::string_view kNote = R"(<div class="head-note" id="headNote" hidden></div>)";
constexpr std::string_view kView = R"(<div class="view" id="view"></div>)";

// Replaces the first `marker` in `doc`; false when it is not there.
bool replaceOnce(std::string& doc, std::string_view marker, std::string_view with) {
  const size_t at = doc.find(marker);
  if (at == std::string::npos) return false;
  doc.replace(at, marker.size(), with);
  return true;
}

// Accepts 1 to 32 lower-case letters, digits or hyphens, so the value can sit inside a quoted
// attribute unescaped. For example, "ocean" passes and "a\" onload" fails on its quote.
bool plainName(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  for (char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// Markup of the page's own views: never a script, a frame, an embedded
// object, a document-level element or an event handler attribute.
bool viewMarkupAcceptable(std::string_view markup) {
  // The copy is lower-cased so that "<SCRIPT" or "ONERROR" match the lower-case patterns.
  std::string lower(markup);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 11> kRefused = {
      "<script", "<iframe", "<frame", "<object", "<embed",      "<base",
      "<meta",   "<link",   "<style", "<form",   "javascript:"};
  for (std::string_view bad : kRefused) {
    if (lower.find(bad) != std::string::npos) return false;
  }
  // An attribute named on…: white space, "on", letters, "=".
  for (size_t at = lower.find("on"); at != std::string::npos; at = lower.find("on", at + 2)) {
    if (at == 0) continue;
    const char before = lower[at - 1];
    // Only an "on" after white space or a slash can begin an attribute name, so "<img/onload" is
    // checked while "button" is not.
    if (before != ' ' && before != '\t' && before != '\n' && before != '\r' && before != '/') continue;
    size_t end = at + 2;
    while (end < lower.size() && lower[end] >= 'a' && lower[end] <= 'z') ++end;
    while (end < lower.size() && (lower[end] == ' ' || lower[end] == '\t' || lower[end] == '\n')) ++end;
    // Refuses one or more letters after "on" followed, after optional white space, by "=";
    // "onerror=" and "onload =" fail, while a word like "only" followed by "<" passes.
    if (end > at + 2 && end < lower.size() && lower[end] == '=') return false;
  }
  return true;
}

// Returns empty both for a missing member and for a non-string one, so callers treat the two
// alike.
std::string member(const rapidjson::Value& object, const char* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd() || !it->value.IsString()) return {};
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// The settings' language and theme of the start-up record ("en" and
// "pelora" when it has none).
std::pair<std::string, std::string> languageAndTheme(std::string_view bootstrapJson) {
  std::pair<std::string, std::string> out{"en", "pelora"};
  auto parsed = json::parse(bootstrapJson);
  if (!parsed || !parsed->IsObject()) return out;
  const rapidjson::Value& doc = *parsed;
  auto settings = doc.FindMember("settings");
  if (settings == doc.MemberEnd() || !settings->value.IsObject()) return out;
  // Any language other than "fa" becomes "en", and a theme that is not a plain name leaves
  // "pelora".
  if (std::string lang = member(settings->value, "lang"); !lang.empty()) out.first = lang == "fa" ? "fa" : "en";
  if (std::string theme = member(settings->value, "theme"); plainName(theme)) out.second = theme;
  return out;
}

void writeFirstScreen(std::string& doc, std::string_view snapshotJson, std::string_view bootstrapJson) {
  auto parsed = json::parse(snapshotJson);
  // A snapshot that is not a JSON object leaves the document untouched.
  if (!parsed || !parsed->IsObject()) return;
  const rapidjson::Value& snap = *parsed;
  const std::string view = member(snap, "view");
  const std::string lang = member(snap, "lang");
  const std::string theme = member(snap, "theme");
  const std::string accent = member(snap, "accent");
  if (view.empty() || !viewMarkupAcceptable(view)) return;
  // Without a start-up record the page starts in English and the default
  // theme until its record arrives.
  const auto [wantLang, wantTheme] = languageAndTheme(bootstrapJson.empty() ? "{}" : bootstrapJson);
  // Either mismatch leaves the document as it was. A passing theme equals the record's, which is
  // "pelora" or a plain name, so it goes into attributes unescaped.
  if (lang != wantLang || theme != wantTheme) return;

  const bool rtl = lang == "fa";
  std::string root(kRoot);
  // These work on a copy of kRoot, giving for example <html lang="fa" data-theme="ocean"
  // class="booting first-screen">.
  replaceOnce(root, R"(lang="en")", rtl ? R"(lang="fa")" : R"(lang="en")");
  replaceOnce(root, R"(data-theme="pelora")", R"(data-theme=")" + theme + "\"");
  replaceOnce(root, R"(class="booting")", R"(class="booting first-screen")");
  // When the index lacks this exact root tag, nothing at all is written, so the page never gets a
  // view without its matching root.
  if (!replaceOnce(doc, kRoot, root)) return;
  std::string body = R"(<body data-theme=")" + theme + "\"";
  if (rtl) body += R"( dir="rtl")";
  if (plainName(accent)) body += R"( data-accent=")" + accent + "\"";
  body += ">";
  replaceOnce(doc, kBody, body);
  if (std::string title = member(snap, "title"); !title.empty()) {
    // Snapshot text is escaped; only the view markup goes in as it stands, after passing the check
    // above.
    replaceOnce(doc, kTitle, R"(<h1 class="head-title" id="headTitle">)" + html::escapeText(title) + "</h1>");
  }
  replaceOnce(doc, kSub, R"(<div class="head-sub" id="headSub">)" + html::escapeText(member(snap, "sub")) + "</div>");
  if (std::string note = member(snap, "note"); !note.empty()) {
    replaceOnce(doc, kNote, R"(<div class="head-note" id="headNote"><span>)" + html::escapeText(note) + "</span></div>");
  }
  replaceOnce(doc, kView, R"(<div class="view first-screen" id="view">)" + view + "</div>");
}

}  // namespace

std::string pageDocument(std::string_view index, const PageStart& start) {
  std::string doc(index);
  if (!start.firstScreenJson.empty()) writeFirstScreen(doc, start.firstScreenJson, start.bootstrapJson);
  // The class goes right after "booting" whether or not a first screen was written. For example,
  // "flat" gives class="booting flat" or class="booting flat first-screen", and a non-plain name
  // is dropped.
  if (plainName(start.rootClass)) {
    const size_t at = doc.find(R"(class="booting)");
    if (at != std::string::npos) doc.insert(at + std::string_view(R"(class="booting)").size(), " " + start.rootClass);
  }
  return doc;
}

PageStart pageStartFrom(const app::Bridge& bridge, std::string rootClass) {
  PageStart start;
  start.rootClass = std::move(rootClass);
  // A non-200 answer leaves the record empty, and the first screen is then compared with "en" and
  // "pelora".
  if (app::BridgeAnswer boot = bridge.call("Bootstrap", "[]"); boot.status == 200) {
    start.bootstrapJson = std::move(boot.body);
  }
  if (app::BridgeAnswer saved = bridge.call("FirstScreen", "[]"); saved.status == 200) {
    rapidjson::Document doc;
    // The bridge answers with a JSON string that holds the snapshot's own JSON, so one parse
    // unwraps it. Any other shape leaves no first screen.
    doc.Parse(saved.body.data(), saved.body.size());
    if (!doc.HasParseError() && doc.IsString()) start.firstScreenJson.assign(doc.GetString(), doc.GetStringLength());
  }
  return start;
}

}  // namespace pelora::host
