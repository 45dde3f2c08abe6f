// HTML character references: the full HTML5 table of named references
// (generated, see tools/gen_html_entities.py) and numeric references, decoded
// as browsers do. Unknown references stay as text. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace pelora::html {

// Decodes every character reference in `s`.
std::string decodeEntities(std::string_view s);

// Appends the decoding of the reference that starts at s[pos] == '&' and
// advances `pos` past it; when no reference starts there, appends "&" and
// advances by one.
void decodeReferenceAt(std::string_view s, size_t& pos, std::string& out);

// Text made safe inside an element: "&", "<", ">", the double quote and the
// apostrophe written as "&amp;", "&lt;", "&gt;", "&quot;" and "&#39;", in one
// pass. decodeEntities undoes it.
std::string escapeText(std::string_view s);

// The value of a named reference ("amp" -> "&"), whether or not written with
// ';'; empty when unknown.
std::string_view namedEntity(std::string_view name);

}  // namespace pelora::html
