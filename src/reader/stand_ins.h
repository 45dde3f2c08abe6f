// Gumbo reads only UTF-8, and it rewrites as U+FFFD (three bytes) what an
// HTML parser keeps as the page wrote it: control characters and
// noncharacters; a byte that is not UTF-8 at all has to become something
// before gumbo sees it. Either way the text would no longer have the page's
// length. So before parsing, each such piece of the page is replaced by a
// stand-in, a private-use character that means that piece (from a block of
// 256 the page itself never uses), and the text read from the tree is given
// back with the page's own bytes in their places. Bytes that are not UTF-8
// are repaired only when a text is written out. Immutable once made; each
// parse owns one.
#pragma once

#include <string>
#include <string_view>

namespace pelora::reader {

class StandIns {
 public:
  // The page as gumbo is to read it, in `input`: a copy with stand-ins, or
  // the page as it is when nothing needs one. When the page uses every
  // block of stand-ins itself, the pieces become U+FFFD as before.
  StandIns(std::string_view page, std::string& input);

  // Whether `input` holds stand-ins.
  bool any() const { return base_ != 0; }
  // Appends `text` (from the tree) with each stand-in given back as the
  // piece of the page it means.
  void appendAsWritten(std::string_view text, std::string& out) const;

 private:
  char32_t base_ = 0;  // the first character of the block in use, 0 for none
};

}  // namespace pelora::reader
