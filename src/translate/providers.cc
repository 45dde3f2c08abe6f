/*
 * Builds the request addresses of four translation providers, sends each as one GET and decodes
 * each provider's answer into a single translated text or an error. Each translate function forms
 * its address, passes it with that provider's headers to httpGet, and hands the body to the
 * matching decoder. httpGet adds the browser identification before any extra headers, so an extra
 * header of the same name replaces it. The decoders are separate from the requests and work on a
 * body alone, plus the input text where an echoed answer must be rejected.
 */
#include "translate/providers.h"

#include "core/json.h"
#include "core/text.h"
#include "net/get.h"
#include "net/url.h"

namespace pelora::translate {

namespace {

// "accept-encoding" -> "Accept-Encoding".
std::string canonicalHeaderName(std::string_view name) {
  // Capitalises the first letter and each letter after a hyphen and lower-cases the rest, so
  // "user-AGENT" becomes "User-Agent"; only ASCII a-z is raised.
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    c = upper ? static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c) : text::asciiLower(c);
    upper = c == '-';
  }
  return out;
}

// Compares Unicode lower-cased forms; the decoders use it to reject an answer that only repeats
// the input.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return text::unicodeLower(a) == text::unicodeLower(b);
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

}  // namespace

Result<std::string> httpGet(const Context& ctx, net::HttpClient& client, const std::string& url,
                            const net::Headers& extra) {
  net::Request request;
  request.url = url;
  request.headers.emplace_back("User-Agent", net::kUserAgent);
  // Each extra header first removes any header of the same name, ignoring case, then goes last; an
  // extra "user-agent" therefore replaces the default User-Agent and moves it to the end.
  for (const auto& [rawName, value] : extra) {
    std::string name = canonicalHeaderName(rawName);
    std::erase_if(request.headers, [&](const auto& h) { return text::equalsIgnoreAsciiCase(h.first, name); });
    request.headers.emplace_back(std::move(name), value);
  }
  // The read stops at kMaxAnswer bytes; any error from the read is passed back unchanged.
  auto body = net::readBody(ctx, client, std::move(request), kMaxAnswer);
  if (!body) return fail(body.error());
  return std::move(body->bytes);
}

std::string gtxAddress(const std::string& endpoint, std::string_view text, std::string_view target) {
  // The source language is detected by the service ("sl=auto"), unlike the other two addresses,
  // which fix it to English.
  return endpoint + "?" +
         net::encodeQuery(
             {{"client", "gtx"}, {"sl", "auto"}, {"tl", std::string(target)}, {"dt", "t"}, {"q", std::string(text)}});
}

std::string gtxAltAddress(const std::string& endpoint, std::string_view text, std::string_view target) {
  return endpoint + "?" +
         net::encodeQuery(
             {{"client", "dict-chrome-ex"}, {"sl", "en"}, {"tl", std::string(target)}, {"q", std::string(text)}});
}

std::string myMemoryAddress(const std::string& endpoint, std::string_view text, std::string_view target) {
  // langpair is "en|" plus the target, so "fa" gives "en|fa".
  return endpoint + "?" + net::encodeQuery({{"q", std::string(text)}, {"langpair", "en|" + std::string(target)}});
}

Result<std::string> decodeGtx(std::string_view body) {
  auto doc = json::parse(body);
  if (!doc || !doc->IsArray()) return fail("gtx: bad response");
  if (doc->Empty()) return fail("gtx: empty response");
  // Only the first element is used, so only it is held to the form "an
  // array (or null)"; later ones carry language guesses of other kinds.
  const json::Value& sentences = (*doc)[0];
  if (!sentences.IsArray() && !sentences.IsNull()) return fail("gtx: bad response");
  std::string out;
  bool found = false;
  if (sentences.IsArray()) {
    for (const auto& entry : sentences.GetArray()) {
      // Entries that are not arrays, are empty, or lack a string first item are skipped, so
      // [[7,"x"],["ok"],null] yields "ok".
      if (!entry.IsArray() || entry.Empty() || !entry[0].IsString()) continue;
      // Sentence pieces are joined with no separator and not trimmed; the service's own spacing is
      // kept.
      out.append(entry[0].GetString(), entry[0].GetStringLength());
      found = true;
    }
  }
  if (!found) return fail("gtx: no text in response");
  return out;
}

Result<std::string> decodeGtxAlt(std::string_view body, std::string_view input) {
  // Decoding into a vector of strings fails on any element that is not a string, so "[1]" is a bad
  // response.
  auto texts = json::decode<std::vector<std::string>>(body);
  if (!texts || texts->empty()) return fail("gtx-alt: bad response");
  std::string_view first = text::trimUnicode(texts->front());
  if (first.empty() || equalsIgnoringCase(first, input)) return fail("gtx-alt: no translation");
  return std::string(first);
}

Result<std::string> decodeMyMemory(std::string_view body, std::string_view sent, const std::string& address) {
  auto doc = json::parse(body);
  if (!doc || !doc->IsObject()) return fail("mymemory: bad response");
  const json::Value& root = *doc;
  // A member that is absent (or null) counts as empty.
  auto member = [](const json::Value& object, const char* name) -> const json::Value* {
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || it->value.IsNull()) return nullptr;
    return &it->value;
  };
  std::string translated;
  // Zero stands for "no status given"; it is accepted like 200.
  int status = 0;
  if (const json::Value* data = member(root, "responseData")) {
    if (!data->IsObject()) return fail("mymemory: bad response");
    const json::Value* textValue = member(*data, "translatedText");
    // A translatedText that is absent or null leaves the text empty, which ends as "no
    // translation" below.
    if (textValue != nullptr && !json::read(*textValue, translated)) return fail("mymemory: bad response");
  }
  if (const json::Value* code = member(root, "responseStatus")) {
    // The service sends the status as a number or as a text of digits.
    if (code->IsInt()) {
      status = code->GetInt();
    } else if (code->IsString()) {
      std::string_view digits(code->GetString(), code->GetStringLength());
      // At most 9 digits keeps status*10 within int: the largest, 999999999, fits.
      if (digits.empty() || digits.size() > 9) return fail("mymemory: bad response");
      for (char c : digits) {
        if (!text::isAsciiDigit(c)) return fail("mymemory: bad response");
        status = status * 10 + (c - '0');
      }
    } else {
      return fail("mymemory: bad response");
    }
  }
  // The status is checked before the text, so a 403 carrying a text still fails, as an httpErr
  // naming the address.
  if (status != 0 && status != 200) return fail(net::httpErr(status, address));
  std::string_view trimmed = text::trimUnicode(translated);
  // The echo check uses `sent`, the cut text, because that is what the service saw.
  if (trimmed.empty() || equalsIgnoringCase(trimmed, sent)) return fail("mymemory: no translation");
  // The service returns its quota and length messages as the translated text; these markers turn
  // them into a refusal.
  if (contains(trimmed, "MYMEMORY WARNING") || contains(trimmed, "QUERY LENGTH LIMIT")) {
    return fail("mymemory: refused");
  }
  return std::string(trimmed);
}

Result<std::string> gtxCall(const Context& ctx, net::HttpClient& client, const Endpoints& endpoints,
                            const std::string& endpoint, std::string_view text, std::string_view target) {
  // The Accept-Encoding gzip header asks for a compressed answer, which the read in httpGet
  // undoes.
  const net::Headers headers = {
      {"Accept", "*/*"},
      {"Referer", endpoints.webReferer},
      {"Accept-Encoding", "gzip"},
  };
  auto body = httpGet(ctx, client, gtxAddress(endpoint, text, target), headers);
  if (!body) return fail(body.error());
  return decodeGtx(*body);
}

Result<std::string> gtxTranslate(const Context& ctx, net::HttpClient& client, const Endpoints& endpoints,
                                 std::string_view text, std::string_view target) {
  return gtxCall(ctx, client, endpoints, endpoints.google, text, target);
}

Result<std::string> gtxWebTranslate(const Context& ctx, net::HttpClient& client, const Endpoints& endpoints,
                                    std::string_view text, std::string_view target) {
  return gtxCall(ctx, client, endpoints, endpoints.googleWeb, text, target);
}

Result<std::string> gtxAltTranslate(const Context& ctx, net::HttpClient& client, const Endpoints& endpoints,
                                    std::string_view text, std::string_view target) {
  auto body = httpGet(ctx, client, gtxAltAddress(endpoints.googleAlt, text, target), {{"Accept", "*/*"}});
  if (!body) return fail(body.error());
  return decodeGtxAlt(*body, text);
}

Result<std::string> myMemoryTranslate(const Context& ctx, net::HttpClient& client, const Endpoints& endpoints,
                                      std::string_view text, std::string_view target) {
  // Cut at a character boundary: half a character would reach the service
  // as a broken byte and come back as a replacement sign.
  const std::string_view sent = text::cutUtf8(text, kMyMemoryMax);
  const std::string address = myMemoryAddress(endpoints.myMemory, sent, target);
  // No extra headers: the request carries only the User-Agent.
  auto body = httpGet(ctx, client, address, {});
  if (!body) return fail(body.error());
  return decodeMyMemory(*body, sent, address);
}

}  // namespace pelora::translate
