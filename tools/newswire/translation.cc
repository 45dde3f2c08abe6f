// Translation endpoints: gtx ("/translate_a/single", sentence entries),
// dict-chrome-ex ("/translate_a/t", a list of texts) and MyMemory ("/get",
// responseData and responseStatus, with its length warning).
#include "translation.h"

#include "core/text.h"

namespace pelora::newswire {

using namespace pelora::text;
namespace {

// a..z in Persian letters.
const char* const kLetters[26] = {"ا", "ب", "ک", "د", "ە", "ف", "گ", "ه", "ی", "ج", "ک",  "ل", "م",
                                  "ن", "و", "پ", "ق", "ر", "س", "ت", "و", "و", "و", "کس", "ی", "ز"};
// Indexed by digit value, as persianRendering does with c - '0'.
const char* const kDigits[10] = {"۰", "۱", "۲", "۳", "۴", "۵", "۶", "۷", "۸", "۹"};

// Replies keep Reply's default status of 200; callers that refuse a request set the status
// afterwards.
Reply jsonReply(std::string body) {
  Reply reply;
  reply.contentType = "application/json; charset=UTF-8";
  reply.body = std::move(body);
  return reply;
}

// The text split after each ". ", "! " or "? ", spaces kept with the sentence before.
std::vector<std::string_view> sentencesOf(std::string_view text) {
  std::vector<std::string_view> sentences;
  size_t start = 0;
  // The loop stops one before the end so text[i + 1] stays in range; a final ".", "!" or "?" with
  // no space after it stays inside the last sentence.
  for (size_t i = 0; i + 1 < text.size(); ++i) {
    if ((text[i] == '.' || text[i] == '!' || text[i] == '?') && text[i + 1] == ' ') {
      // "Hi.  Yes" gives "Hi.  " and then "Yes": end skips the whole run of spaces, and i jumps to
      // the last space so the next test starts at the new sentence.
      size_t end = i + 1;
      while (end < text.size() && text[end] == ' ') ++end;
      sentences.push_back(text.substr(start, end - start));
      start = end;
      i = end - 1;
    }
  }
  // The remainder after the last break; empty text yields no sentences, so the gtx reply then
  // carries an empty entry list.
  if (start < text.size()) sentences.push_back(text.substr(start));
  return sentences;
}

}  // namespace

std::string persianRendering(std::string_view english) {
  std::string out;
  // Most Persian letters take two UTF-8 bytes, so twice the input is only a first estimate; the
  // string still grows when more is needed.
  out.reserve(english.size() * 2);
  for (char c : english) {
    // Upper and lower case map to the same letter; bytes outside ASCII fall through to the last
    // branch and are copied unchanged, so UTF-8 input survives intact.
    char lower = asciiLower(c);
    if (lower >= 'a' && lower <= 'z')
      out += kLetters[lower - 'a'];
    else if (isAsciiDigit(c))
      out += kDigits[c - '0'];
    else if (c == '?')
      out += "؟";
    else if (c == ',')
      out += "،";
    else
      out += c;
  }
  return out;
}

std::string jsonString(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so bytes of 0x80 and above compare above 0x20 and pass through as raw UTF-8 instead
  // of being escaped.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out + "\"";
}

std::optional<Reply> translationReply(const WireRequest& request) {
  std::string_view target = request.target;
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  // Matched by path alone, on any host.
  if (path == "/translate_a/single") {
    auto text = queryValue(query, "q");
    // A missing q, or a client other than gtx (an absent client included, since nullopt differs
    // from any string), gets a 400 with an empty JSON array.
    if (!text || queryValue(query, "client") != "gtx") {
      Reply bad = jsonReply("[]");
      bad.status = 400;
      return bad;
    }
    std::string entries;
    // One entry per sentence: the rendered text, then the original, two nulls and 10.
    for (std::string_view sentence : sentencesOf(*text)) {
      if (!entries.empty()) entries += ",";
      entries += '[';
      entries += jsonString(persianRendering(sentence));
      entries += ',';
      entries += jsonString(sentence);
      entries += ",null,null,10]";
    }
    return jsonReply("[[" + entries + "],null,\"en\",null,null,null,1,[],[[\"en\"],null,[1],[\"en\"]]]");
  }
  if (path == "/translate_a/t") {
    auto text = queryValue(query, "q");
    if (!text || queryValue(query, "client") != "dict-chrome-ex") {
      Reply bad = jsonReply("[]");
      bad.status = 400;
      return bad;
    }
    std::string list = "[";
    list += jsonString(persianRendering(*text));
    list += ']';
    return jsonReply(std::move(list));
  }
  // Without a langpair parameter the request is not taken as MyMemory and falls through to
  // nullopt; an empty langpair still counts as present.
  if (path == "/get" && queryValue(query, "langpair")) {
    std::string text = queryValue(query, "q").value_or("");
    // The limit counts bytes of the decoded text, not characters; the warning goes out with HTTP
    // status 200, the 403 appearing only inside the body.
    if (text.size() > 500) {
      return jsonReply(
          R"({"responseData":{"translatedText":"QUERY LENGTH LIMIT EXCEEDED. MAX ALLOWED QUERY : 500 CHARS","match":0},)"
          R"("quotaFinished":false,"responseDetails":"QUERY LENGTH LIMIT EXCEEDED","responseStatus":403,"matches":[]})");
    }
    return jsonReply(R"({"responseData":{"translatedText":)" + jsonString(persianRendering(text)) +
                     R"(,"match":0.85},"quotaFinished":false,"mtLangSupported":null,"responseDetails":"",)"
                     R"("responseStatus":200,"responderId":null,"exception_code":null,"matches":[]})");
  }
  // nullopt lets the caller route the request elsewhere.
  return std::nullopt;
}

}  // namespace pelora::newswire
