// What is worth translating and how a story body is cut for the providers.
// A body is cut into paragraphs at line breaks and, inside them, into the
// texts of the story's blocks ("<p>", "<h2>", "<blockquote>", ...): the tags
// are never sent, only the text between them, in pieces of at most 410 bytes
// cut after sentence ends, else at character boundaries and never inside a
// tag or a character reference. A piece travels as plain text (its references
// decoded) and its translation comes back escaped, so a translator can add no
// markup. Joining the pieces with what followed each gives back the body.
// Pure functions.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pelora::translate {

inline constexpr size_t kMinTranslatableChars = 12;    // code points, after trimming
inline constexpr size_t kMaxTranslatableBytes = 2000;  // after trimming
inline constexpr int kMinLatin = 9;                    // Latin letters and digits
inline constexpr size_t kMaxPiece = 410;               // bytes of one body piece

// Long enough, not too long, and mostly Latin letters and digits (so Persian
// or Arabic text, short labels and numbers are never sent).
bool isTranslatable(std::string_view text);

// A paragraph of a body and the line breaks that followed it.
struct Para {
  std::string text;
  std::string sep;
};

// A piece sent to translation on its own, and what follows it in the body
// (tags of the story, line breaks, or nothing).
struct Seg {
  std::string text;
  std::string sep;
};

std::vector<Para> splitParagraphs(std::string_view body);
// Sentences ending at ".", "!" or "?" followed by spaces (kept with the sentence).
std::vector<std::string> splitSentencesKeepSep(std::string_view text);
// The text in pieces of at most `limit` bytes: whole sentences packed in
// order; a longer sentence cut at character boundaries, never inside a tag or
// a character reference.
std::vector<std::string> chunkParagraph(std::string_view paragraph, size_t limit);
// The body's pieces: every run of text between line breaks and story tags,
// chunked to kMaxPiece; the tags and line breaks as separators.
std::vector<Seg> splitForTranslation(std::string_view body);
std::string joinSegs(const std::vector<Seg>& pieces);

// A piece as the translator gets it: its character references decoded.
std::string plainText(std::string_view piece);
// A translation as it goes back into the body: "&", "<", ">", quotes escaped.
std::string markupText(std::string_view translated);

// Length of the story tag ("<p>", "<p class='cap'>", "</p>", "<pre>",
// "</pre>", "<blockquote>", "</blockquote>", "<h2>" ... "</h4>") that begins
// at `pos`, or 0.
size_t storyTagAt(std::string_view body, size_t pos);
// Every "<" that does not begin a story tag written as "&lt;": translated
// text can show as text but never add markup or script.
std::string safeForMarkup(std::string_view body);

}  // namespace pelora::translate
