// Article extraction from a downloaded page: metadata from the meta tags,
// page furniture removed, the best story container chosen by its text,
// paragraphs and links, and its blocks rewritten into a small fixed HTML
// vocabulary with every text escaped; then the word count, the reading time
// and the description. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/records.h"
#include "reader/document.h"
#include "reader/text_stats.h"

namespace pelora::reader {

inline constexpr size_t kAdvertisingKeepLength = 240;  // bytes of trimmed text that protect an element
inline constexpr size_t kMaxBlockElements = 401;
inline constexpr int kMinArticleWords = 60;
inline constexpr int kWordsPerMinute = 220;
inline constexpr size_t kMaxDescription = 300;
// The story text (before escaping) stops growing past this: only nested
// blocks repeating the same text can come near it.
inline constexpr size_t kMaxStoryText = 16 * 1024 * 1024;

// Steps after the download: parses `page`, fetched from `address`, into
// `record` (which carries URL, FinalURL and Resolved already). Fills the
// metadata, and the story with Readable set, or fails the record with
// "unreadable" (also when the work takes longer than limits.timeBudget on
// `clock`) or "notAnArticle". Lengths are measured on the page's own bytes;
// the record's texts are valid UTF-8. The lead picture is not fetched here.
ArticleRead extractFromPage(ArticleRead record, std::string_view page, const std::string& address,
                            const ParseLimits& limits = {}, const Clock& clock = systemClock());

// The trimmed "content" of the first `meta` whose `attribute` equals
// `wanted` ignoring case and whose content is not blank; else empty.
std::string firstMeta(const Document& doc, std::string_view attribute, std::string_view wanted);

// Removes junk elements, short advertising-like elements and hidden ones.
// Stops between its passes once `deadline` has passed.
void stripNoise(Document& doc, const Deadline& deadline = {});

// The best-scoring candidate container, else the body; nullopt when the page
// has no body left. Stops between candidates once `deadline` has passed.
std::optional<NodeId> pickContainer(const Document& doc, const Deadline& deadline = {});
double scoreContainer(const Document& doc, const std::vector<TextStats>& stats, NodeId element);

// The story HTML of the container's blocks.
std::string extractBlocks(const Document& doc, NodeId container);

std::string htmlEscape(std::string_view s);
std::string htmlUnescape(std::string_view s);

// Runs of characters that are not white space (Unicode sense).
int countWords(std::string_view s);
// Words / 220 rounded down, at least 1.
int readingMinutes(int words);

// Sets ErrorCode and Error; nothing else changes.
void failRead(ArticleRead& record, std::string code, std::string message);

}  // namespace pelora::reader
