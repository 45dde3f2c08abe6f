// Plain text from markup, as headlines, summaries and story descriptions show
// it: scripts, styles and tags removed, character references decoded, runs of
// ASCII white space collapsed to one space, Unicode white space trimmed from
// both ends. Pure functions; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pelora::news {

std::string stripHTML(std::string_view html);

// stripHTML(html) when it is at most `enough` bytes long, else a prefix of it
// longer than `enough` bytes: all that clampSummary(…, enough) reads, without
// stripping the rest of a long story.
std::string stripHTMLPrefix(std::string_view html, size_t enough);

}  // namespace pelora::news
