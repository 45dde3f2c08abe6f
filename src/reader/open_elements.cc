/*
 * Follows the HTML5 tree builder's stack of open elements one scanned tag at a time, so a page's
 * cost can be judged before it is parsed. start and end first add the current stack depth to the
 * work total and count attribute comparisons. They then apply a simplified form of the builder's
 * rules: scope searches bounded by edge elements; implied closes of paragraphs, list items,
 * options, ruby parts and cells; implied tbody, tr and colgroup; and the switch into and out of
 * SVG and MathML. The constant tag sets are bool tables indexed by GumboTag that these rules
 * consult. popThrough with kNone does nothing, so callers can pass a failed scope search straight
 * to it.
 */
#include "reader/open_elements.h"

#include <array>
#include <initializer_list>
#include <string_view>

#include "core/text.h"

namespace pelora::reader {

namespace {

using TagSet = std::array<bool, GUMBO_TAG_LAST + 1>;

// Builds a table indexed by GumboTag in which only the listed tags are true; each constexpr set
// below is built this way at compile time.
constexpr TagSet tagSet(std::initializer_list<GumboTag> tags) {
  TagSet set{};
  for (GumboTag tag : tags) set[tag] = true;
  return set;
}

// Elements that never hold anything.
constexpr TagSet kVoid =
    tagSet({GUMBO_TAG_AREA,   GUMBO_TAG_BASE,   GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND, GUMBO_TAG_BR,
            GUMBO_TAG_COL,    GUMBO_TAG_EMBED,  GUMBO_TAG_HR,       GUMBO_TAG_IMG,     GUMBO_TAG_IMAGE,
            GUMBO_TAG_INPUT,  GUMBO_TAG_KEYGEN, GUMBO_TAG_LINK,     GUMBO_TAG_META,    GUMBO_TAG_PARAM,
            GUMBO_TAG_SOURCE, GUMBO_TAG_TRACK,  GUMBO_TAG_WBR,      GUMBO_TAG_FRAME,   GUMBO_TAG_ISINDEX});
// Elements whose text the tokenizer reads as text (never pushed here: the
// scanner steps over their text and end tag).
constexpr TagSet kRawText =
    tagSet({GUMBO_TAG_TITLE, GUMBO_TAG_TEXTAREA, GUMBO_TAG_STYLE, GUMBO_TAG_XMP, GUMBO_TAG_IFRAME, GUMBO_TAG_NOEMBED,
            GUMBO_TAG_NOFRAMES, GUMBO_TAG_NOSCRIPT, GUMBO_TAG_SCRIPT, GUMBO_TAG_PLAINTEXT});
// Start tags that close an open paragraph first.
constexpr TagSet kClosesParagraph =
    tagSet({GUMBO_TAG_ADDRESS,    GUMBO_TAG_ARTICLE, GUMBO_TAG_ASIDE,  GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_CENTER,
            GUMBO_TAG_DETAILS,    GUMBO_TAG_DIR,     GUMBO_TAG_DIV,    GUMBO_TAG_DL,         GUMBO_TAG_FIELDSET,
            GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER, GUMBO_TAG_HEADER,     GUMBO_TAG_HGROUP,
            GUMBO_TAG_MAIN,       GUMBO_TAG_MENU,    GUMBO_TAG_NAV,    GUMBO_TAG_OL,         GUMBO_TAG_P,
            GUMBO_TAG_SECTION,    GUMBO_TAG_SUMMARY, GUMBO_TAG_UL,     GUMBO_TAG_H1,         GUMBO_TAG_H2,
            GUMBO_TAG_H3,         GUMBO_TAG_H4,      GUMBO_TAG_H5,     GUMBO_TAG_H6,         GUMBO_TAG_PRE,
            GUMBO_TAG_LISTING,    GUMBO_TAG_FORM,    GUMBO_TAG_TABLE,  GUMBO_TAG_HR,         GUMBO_TAG_XMP,
            GUMBO_TAG_PLAINTEXT});
// End tags that close their element when it is in scope.
constexpr TagSet kClosedInScope =
    tagSet({GUMBO_TAG_ADDRESS,  GUMBO_TAG_ARTICLE,    GUMBO_TAG_ASIDE,   GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BUTTON,
            GUMBO_TAG_CENTER,   GUMBO_TAG_DETAILS,    GUMBO_TAG_DIR,     GUMBO_TAG_DIV,        GUMBO_TAG_DL,
            GUMBO_TAG_FIELDSET, GUMBO_TAG_FIGCAPTION, GUMBO_TAG_FIGURE,  GUMBO_TAG_FOOTER,     GUMBO_TAG_HEADER,
            GUMBO_TAG_HGROUP,   GUMBO_TAG_LISTING,    GUMBO_TAG_MAIN,    GUMBO_TAG_MENU,       GUMBO_TAG_NAV,
            GUMBO_TAG_OL,       GUMBO_TAG_PRE,        GUMBO_TAG_SECTION, GUMBO_TAG_SUMMARY,    GUMBO_TAG_UL,
            GUMBO_TAG_APPLET,   GUMBO_TAG_MARQUEE,    GUMBO_TAG_OBJECT,  GUMBO_TAG_DD,         GUMBO_TAG_DT});
// The builder's "special" HTML elements, where a search for an end tag's
// element stops.
constexpr TagSet kSpecial =
    tagSet({GUMBO_TAG_ADDRESS,   GUMBO_TAG_APPLET,   GUMBO_TAG_AREA,     GUMBO_TAG_ARTICLE,    GUMBO_TAG_ASIDE,
            GUMBO_TAG_BASE,      GUMBO_TAG_BASEFONT, GUMBO_TAG_BGSOUND,  GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,
            GUMBO_TAG_BR,        GUMBO_TAG_BUTTON,   GUMBO_TAG_CAPTION,  GUMBO_TAG_CENTER,     GUMBO_TAG_COL,
            GUMBO_TAG_COLGROUP,  GUMBO_TAG_DD,       GUMBO_TAG_DETAILS,  GUMBO_TAG_DIR,        GUMBO_TAG_DIV,
            GUMBO_TAG_DL,        GUMBO_TAG_DT,       GUMBO_TAG_EMBED,    GUMBO_TAG_FIELDSET,   GUMBO_TAG_FIGCAPTION,
            GUMBO_TAG_FIGURE,    GUMBO_TAG_FOOTER,   GUMBO_TAG_FORM,     GUMBO_TAG_FRAME,      GUMBO_TAG_FRAMESET,
            GUMBO_TAG_H1,        GUMBO_TAG_H2,       GUMBO_TAG_H3,       GUMBO_TAG_H4,         GUMBO_TAG_H5,
            GUMBO_TAG_H6,        GUMBO_TAG_HEAD,     GUMBO_TAG_HEADER,   GUMBO_TAG_HGROUP,     GUMBO_TAG_HR,
            GUMBO_TAG_HTML,      GUMBO_TAG_IFRAME,   GUMBO_TAG_IMG,      GUMBO_TAG_INPUT,      GUMBO_TAG_ISINDEX,
            GUMBO_TAG_LI,        GUMBO_TAG_LINK,     GUMBO_TAG_LISTING,  GUMBO_TAG_MAIN,       GUMBO_TAG_MARQUEE,
            GUMBO_TAG_MENU,      GUMBO_TAG_META,     GUMBO_TAG_NAV,      GUMBO_TAG_NOEMBED,    GUMBO_TAG_NOFRAMES,
            GUMBO_TAG_NOSCRIPT,  GUMBO_TAG_OBJECT,   GUMBO_TAG_OL,       GUMBO_TAG_P,          GUMBO_TAG_PARAM,
            GUMBO_TAG_PLAINTEXT, GUMBO_TAG_PRE,      GUMBO_TAG_SCRIPT,   GUMBO_TAG_SECTION,    GUMBO_TAG_SELECT,
            GUMBO_TAG_SOURCE,    GUMBO_TAG_STYLE,    GUMBO_TAG_SUMMARY,  GUMBO_TAG_TABLE,      GUMBO_TAG_TBODY,
            GUMBO_TAG_TD,        GUMBO_TAG_TEMPLATE, GUMBO_TAG_TEXTAREA, GUMBO_TAG_TFOOT,      GUMBO_TAG_TH,
            GUMBO_TAG_THEAD,     GUMBO_TAG_TITLE,    GUMBO_TAG_TR,       GUMBO_TAG_TRACK,      GUMBO_TAG_UL,
            GUMBO_TAG_WBR,       GUMBO_TAG_XMP});
// Where the search of an end tag in scope stops (HTML elements).
constexpr TagSet kScopeEdge =
    tagSet({GUMBO_TAG_APPLET, GUMBO_TAG_CAPTION, GUMBO_TAG_HTML, GUMBO_TAG_TABLE, GUMBO_TAG_TD, GUMBO_TAG_TH,
            GUMBO_TAG_MARQUEE, GUMBO_TAG_OBJECT, GUMBO_TAG_TEMPLATE});
// Formatting elements: their end tags go to adopt rather than to a scope search.
constexpr TagSet kFormatting = tagSet({GUMBO_TAG_A, GUMBO_TAG_B, GUMBO_TAG_BIG, GUMBO_TAG_CODE, GUMBO_TAG_EM,
                                       GUMBO_TAG_FONT, GUMBO_TAG_I, GUMBO_TAG_NOBR, GUMBO_TAG_S, GUMBO_TAG_SMALL,
                                       GUMBO_TAG_STRIKE, GUMBO_TAG_STRONG, GUMBO_TAG_TT, GUMBO_TAG_U});
// Start tags that leave SVG or MathML content.
constexpr TagSet kLeavesForeign =
    tagSet({GUMBO_TAG_B,       GUMBO_TAG_BIG,  GUMBO_TAG_BLOCKQUOTE, GUMBO_TAG_BODY,  GUMBO_TAG_BR,   GUMBO_TAG_CENTER,
            GUMBO_TAG_CODE,    GUMBO_TAG_DD,   GUMBO_TAG_DIV,        GUMBO_TAG_DL,    GUMBO_TAG_DT,   GUMBO_TAG_EM,
            GUMBO_TAG_EMBED,   GUMBO_TAG_H1,   GUMBO_TAG_H2,         GUMBO_TAG_H3,    GUMBO_TAG_H4,   GUMBO_TAG_H5,
            GUMBO_TAG_H6,      GUMBO_TAG_HEAD, GUMBO_TAG_HR,         GUMBO_TAG_I,     GUMBO_TAG_IMG,  GUMBO_TAG_LI,
            GUMBO_TAG_LISTING, GUMBO_TAG_MENU, GUMBO_TAG_META,       GUMBO_TAG_NOBR,  GUMBO_TAG_OL,   GUMBO_TAG_P,
            GUMBO_TAG_PRE,     GUMBO_TAG_RUBY, GUMBO_TAG_S,          GUMBO_TAG_SMALL, GUMBO_TAG_SPAN, GUMBO_TAG_STRONG,
            GUMBO_TAG_STRIKE,  GUMBO_TAG_SUB,  GUMBO_TAG_SUP,        GUMBO_TAG_TABLE, GUMBO_TAG_TT,   GUMBO_TAG_U,
            GUMBO_TAG_UL,      GUMBO_TAG_VAR});
// h1 to h6 count as one kind: any open heading answers any heading end tag, and a heading start
// tag closes a heading that is the current node.
constexpr TagSet kHeading =
    tagSet({GUMBO_TAG_H1, GUMBO_TAG_H2, GUMBO_TAG_H3, GUMBO_TAG_H4, GUMBO_TAG_H5, GUMBO_TAG_H6});
// The current nodes of the table modes.
constexpr TagSet kTablePart =
    tagSet({GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_TR});
// Ruby annotation parts; a new one pops every part of this set that sits on top of the stack.
constexpr TagSet kRubyPart = tagSet({GUMBO_TAG_RB, GUMBO_TAG_RP, GUMBO_TAG_RT, GUMBO_TAG_RTC});

}  // namespace

// Foreign elements inside which start tags follow the HTML rules again; they also end scope
// searches, as the HTML edge elements do. HTML elements are never integration points.
bool OpenElements::isIntegrationPoint(const Open& open) {
  switch (open.space) {
    case Space::Html: return false;
    case Space::MathMl:
      return open.tag == GUMBO_TAG_MI || open.tag == GUMBO_TAG_MO || open.tag == GUMBO_TAG_MN ||
             open.tag == GUMBO_TAG_MS || open.tag == GUMBO_TAG_MTEXT || open.tag == GUMBO_TAG_ANNOTATION_XML;
    case Space::Svg:
      return open.tag == GUMBO_TAG_FOREIGNOBJECT || open.tag == GUMBO_TAG_DESC || open.tag == GUMBO_TAG_TITLE;
  }
  // Reached only for a value outside the three spaces.
  return false;
}

// For SVG and MathML elements, only the integration points count as special.
bool OpenElements::isSpecial(const Open& open) {
  return open.space == Space::Html ? kSpecial[open.tag] : isIntegrationPoint(open);
}

// Tags gumbo does not know all share GUMBO_TAG_UNKNOWN, so those are matched by their written
// names, ignoring ASCII case: </x-card> closes <X-Card> but not <x-list>.
bool OpenElements::sameElement(const Open& open, const ScannedTag& tag) {
  if (open.tag != tag.tag) return false;
  return tag.tag != GUMBO_TAG_UNKNOWN || text::equalsIgnoreAsciiCase(open.name, tag.name);
}

// Walks down from the current node, testing the target before the edge, so a table search in table
// scope finds a table even though table is itself an edge. Button scope adds button to the edges,
// and list item scope adds ol and ul. Table scope stops only at html, table and template, never at
// foreign elements. Select scope stops at anything but option and optgroup. Example: with div, li,
// ul on the stack, a search for li in list item scope stops at ul and returns kNone.
size_t OpenElements::inScope(GumboTag tag, Scope scope) const {
  for (size_t i = stack_.size(); i-- > 0;) {
    const Open& open = stack_[i];
    if (open.space == Space::Html && open.tag == tag) return i;
    bool edge = false;
    switch (scope) {
      case Scope::Default: edge = open.space == Space::Html ? kScopeEdge[open.tag] : isIntegrationPoint(open); break;
      case Scope::Button:
        edge =
            open.space == Space::Html ? kScopeEdge[open.tag] || open.tag == GUMBO_TAG_BUTTON : isIntegrationPoint(open);
        break;
      case Scope::ListItem:
        edge = open.space == Space::Html ? kScopeEdge[open.tag] || open.tag == GUMBO_TAG_OL || open.tag == GUMBO_TAG_UL
                                         : isIntegrationPoint(open);
        break;
      case Scope::Table:
        edge = open.space == Space::Html &&
               (open.tag == GUMBO_TAG_HTML || open.tag == GUMBO_TAG_TABLE || open.tag == GUMBO_TAG_TEMPLATE);
        break;
      case Scope::Select:
        edge = open.space != Space::Html || (open.tag != GUMBO_TAG_OPTGROUP && open.tag != GUMBO_TAG_OPTION);
        break;
    }
    if (edge) return kNone;
  }
  // An empty stack, or one searched to the bottom without a match, gives kNone.
  return kNone;
}

// A default-scope search in which any of h1 to h6 matches, so </h2> closes an open h3.
size_t OpenElements::nearestHeadingInScope() const {
  for (size_t i = stack_.size(); i-- > 0;) {
    const Open& open = stack_[i];
    if (open.space == Space::Html && kHeading[open.tag]) return i;
    if (open.space == Space::Html ? kScopeEdge[open.tag] : isIntegrationPoint(open)) return kNone;
  }
  return kNone;
}

// Steps over option and optgroup on top; select mode holds only when the next element down is an
// HTML select. An empty stack gives false.
bool OpenElements::inSelect() const {
  for (size_t i = stack_.size(); i-- > 0;) {
    const GumboTag tag = stack_[i].tag;
    if (tag == GUMBO_TAG_OPTION || tag == GUMBO_TAG_OPTGROUP) continue;
    return tag == GUMBO_TAG_SELECT && stack_[i].space == Space::Html;
  }
  return false;
}

// popThrough removes the paragraph and everything opened after it; a button opened after the
// paragraph hides it from the search.
void OpenElements::closeParagraph() {
  if (const size_t p = inScope(GUMBO_TAG_P, Scope::Button); p != kNone) popThrough(p);
}

// Closes the nearest open a or b, with everything above it, unless a special element other than
// address, div or p lies between. Example: li, div, then a new li closes the first li; li, ul,
// then a new li leaves it open, because ul is special.
void OpenElements::closeListItem(GumboTag a, GumboTag b) {
  for (size_t i = stack_.size(); i-- > 0;) {
    const Open& open = stack_[i];
    if (open.space == Space::Html && (open.tag == a || open.tag == b)) {
      popThrough(i);
      return;
    }
    if (isSpecial(open) && open.tag != GUMBO_TAG_ADDRESS && open.tag != GUMBO_TAG_DIV && open.tag != GUMBO_TAG_P) {
      return;
    }
  }
}

// Every tag tested must be HTML; when none of the context elements, a template or html is open,
// the stack empties.
void OpenElements::popToTableContext(std::initializer_list<GumboTag> context) {
  auto isContext = [&](const Open& open) {
    if (open.space != Space::Html) return false;
    if (open.tag == GUMBO_TAG_TEMPLATE || open.tag == GUMBO_TAG_HTML) return true;
    for (GumboTag tag : context) {
      if (open.tag == tag) return true;
    }
    return false;
  };
  while (!stack_.empty() && !isContext(stack_.back())) stack_.pop_back();
}

// Example: with a, b open, </a> pops both; with a, div open, </a> pops nothing, because div is
// special and opened after the a.
void OpenElements::adopt(GumboTag tag) {
  for (size_t i = stack_.size(); i-- > 0;) {
    const Open& open = stack_[i];
    if (open.space == Space::Html && open.tag == tag) {
      // With a special element opened after it, the builder moves it below
      // that element instead (the depth stays); otherwise it is closed.
      for (size_t j = i + 1; j < stack_.size(); ++j) {
        if (isSpecial(stack_[j])) return;
      }
      popThrough(i);
      return;
    }
    // A scope edge reached before a match leaves everything open.
    if (open.space == Space::Html ? kScopeEdge[open.tag] : isIntegrationPoint(open)) return;
  }
}

// Example: with span, em open, </span> pops both; with span, div open, </span> stops at div and
// pops nothing.
void OpenElements::endOther(const ScannedTag& tag) {
  for (size_t i = stack_.size(); i-- > 0;) {
    const Open& open = stack_[i];
    if (open.space == Space::Html && sameElement(open, tag)) {
      popThrough(i);
      return;
    }
    if (isSpecial(open)) return;
  }
}

// Adds what the new attributes cost: each is compared with every one already gathered on the
// element and with those before it in this tag. Example: a first tag with 3 attributes adds 0 +
// 3·2/2 = 3; a second body tag with 2 more, after 3 already gathered, adds 2·3 + 2·1/2 = 7. A tag
// with no attributes adds nothing.
void OpenElements::gatherAttributes(uint32_t attributes, uint32_t& gathered) {
  // Each attribute is compared with those before it on the same element.
  const uint64_t count = attributes;
  work_ += count * gathered + count * (count - (count > 0 ? 1 : 0)) / 2;
  gathered += attributes;
  // gathered is a running total, so repeated html or body tags keep adding to the same element and
  // can raise the maximum.
  if (gathered > mostAttributes_) mostAttributes_ = gathered;
}

// The depth is counted before any change, even for tags that end up ignored.
OpenElements::Inserted OpenElements::start(const ScannedTag& tag) {
  work_ += stack_.size();
  // html and body tags never open a new element; their attributes join the totals kept across
  // calls for the one element of each kind.
  if (tag.tag == GUMBO_TAG_HTML) {
    gatherAttributes(tag.attributes, htmlAttributes_);
    return Inserted::Ignored;
  }
  if (tag.tag == GUMBO_TAG_BODY) {
    gatherAttributes(tag.attributes, bodyAttributes_);
    return Inserted::Ignored;
  }
  // Any other element starts with nothing gathered.
  uint32_t own = 0;
  gatherAttributes(tag.attributes, own);

  // Inside foreign content, a tag not in kLeavesForeign joins the current node's space, and a
  // self-closed one opens nothing. A leaving tag first pops foreign elements until an HTML element
  // or an integration point is on top, then follows the HTML rules below. At an integration point
  // the HTML rules apply at once.
  if (inForeignContent() && !isIntegrationPoint(stack_.back())) {
    if (!kLeavesForeign[tag.tag]) {
      if (!tag.selfClosing) push(tag, stack_.back().space);
      return Inserted::Foreign;
    }
    while (inForeignContent() && !isIntegrationPoint(stack_.back())) stack_.pop_back();
  }

  // In select mode only option, optgroup, script and template go on to the rules below. input,
  // keygen and textarea close the select first; a nested select closes it and is itself ignored;
  // every other start tag is ignored.
  if (inSelect()) {
    switch (tag.tag) {
      case GUMBO_TAG_OPTION:
      case GUMBO_TAG_OPTGROUP:
      case GUMBO_TAG_SCRIPT:
      case GUMBO_TAG_TEMPLATE: break;
      case GUMBO_TAG_INPUT:
      case GUMBO_TAG_KEYGEN:
      case GUMBO_TAG_TEXTAREA: popThrough(inScope(GUMBO_TAG_SELECT, Scope::Select)); break;
      case GUMBO_TAG_SELECT: popThrough(inScope(GUMBO_TAG_SELECT, Scope::Select)); return Inserted::Ignored;
      default: return Inserted::Ignored;
    }
  }

  const GumboTag name = tag.tag;
  switch (name) {
    // head and frameset never open anything here.
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_FRAMESET: return Inserted::Ignored;
    // svg and math open foreign content unless they are self-closed.
    case GUMBO_TAG_SVG:
    case GUMBO_TAG_MATH:
      if (!tag.selfClosing) push(tag, name == GUMBO_TAG_SVG ? Space::Svg : Space::MathMl);
      return Inserted::Foreign;
    // A second a or nobr first deals with the one already open, as its end tag would.
    case GUMBO_TAG_A:
    case GUMBO_TAG_NOBR: adopt(name); break;
    case GUMBO_TAG_LI: closeListItem(GUMBO_TAG_LI, GUMBO_TAG_LI); break;
    case GUMBO_TAG_DD:
    case GUMBO_TAG_DT: closeListItem(GUMBO_TAG_DD, GUMBO_TAG_DT); break;
    // A button start tag closes an open button in default scope before the new one opens.
    case GUMBO_TAG_BUTTON:
      if (const size_t open = inScope(GUMBO_TAG_BUTTON, Scope::Default); open != kNone) popThrough(open);
      break;
    // While a form is open, a second form start tag is ignored; only a form end tag clears the
    // flag.
    case GUMBO_TAG_FORM:
      if (formOpen_) return Inserted::Ignored;
      formOpen_ = true;
      break;
    // When the current node is a table, row group or row, a new table closes the open table and
    // opens at its depth, skipping the paragraph check below. popThrough with kNone leaves the
    // stack as it is.
    case GUMBO_TAG_TABLE:
      if (!stack_.empty() && stack_.back().space == Space::Html && kTablePart[stack_.back().tag]) {
        popThrough(inScope(GUMBO_TAG_TABLE, Scope::Table));  // a table in a table closes it
        push(tag, Space::Html);
        return Inserted::Html;
      }
      break;
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_COL:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH: return startTablePart(tag);
    // A new option or optgroup closes an option on top; an optgroup also closes an optgroup on
    // top, but only in select mode.
    case GUMBO_TAG_OPTION:
    case GUMBO_TAG_OPTGROUP:
      if (topIs(GUMBO_TAG_OPTION)) stack_.pop_back();
      if (name == GUMBO_TAG_OPTGROUP && inSelect() && topIs(GUMBO_TAG_OPTGROUP)) stack_.pop_back();
      break;
    // Any new ruby part pops every ruby part on top, whatever its kind.
    case GUMBO_TAG_RB:
    case GUMBO_TAG_RP:
    case GUMBO_TAG_RT:
    case GUMBO_TAG_RTC:
      while (!stack_.empty() && stack_.back().space == Space::Html && kRubyPart[stack_.back().tag]) stack_.pop_back();
      break;
    default: break;
  }
  // Block start tags close an open paragraph in button scope.
  if (kClosesParagraph[name]) closeParagraph();
  // A heading directly on top of another heading closes it, so h2 then h3 leaves one heading open.
  if (kHeading[name] && !stack_.empty() && stack_.back().space == Space::Html && kHeading[stack_.back().tag]) {
    stack_.pop_back();
  }
  // Void and raw-text elements are never pushed; the caller steps over the raw text and counts its
  // end tag with endRawText.
  if (!kVoid[name] && !kRawText[name]) push(tag, Space::Html);
  return Inserted::Html;
}

// Table parts are handled only inside a table in table scope; elsewhere they are ignored and cost
// only the depth already counted.
OpenElements::Inserted OpenElements::startTablePart(const ScannedTag& tag) {
  if (inScope(GUMBO_TAG_TABLE, Scope::Table) == kNone) return Inserted::Ignored;  // outside a table
  switch (tag.tag) {
    // A cell closes any open cell, returns to the row context and implies the missing levels:
    // table then td pushes tbody and tr before the td, three levels from one tag.
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH:
      for (GumboTag cell : {GUMBO_TAG_TD, GUMBO_TAG_TH}) {
        if (const size_t open = inScope(cell, Scope::Table); open != kNone) popThrough(open);
      }
      popToTableContext({GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT, GUMBO_TAG_TR});
      if (topIs(GUMBO_TAG_TABLE)) pushImplied(GUMBO_TAG_TBODY);
      if (!topIs(GUMBO_TAG_TR)) pushImplied(GUMBO_TAG_TR);
      break;
    // A row closes an open row and implies a tbody when it lands directly under a table.
    case GUMBO_TAG_TR:
      if (const size_t open = inScope(GUMBO_TAG_TR, Scope::Table); open != kNone) popThrough(open);
      popToTableContext({GUMBO_TAG_TABLE, GUMBO_TAG_TBODY, GUMBO_TAG_THEAD, GUMBO_TAG_TFOOT});
      if (topIs(GUMBO_TAG_TABLE)) pushImplied(GUMBO_TAG_TBODY);
      break;
    // col implies a colgroup under a table but is void, so it is not pushed itself.
    case GUMBO_TAG_COL:
      popToTableContext({GUMBO_TAG_TABLE, GUMBO_TAG_COLGROUP});
      if (topIs(GUMBO_TAG_TABLE)) pushImplied(GUMBO_TAG_COLGROUP);
      return Inserted::Html;
    default:  // caption, colgroup and the row groups: back to the table
      popToTableContext({GUMBO_TAG_TABLE});
      break;
  }
  push(tag, Space::Html);
  return Inserted::Html;
}

// As in start, the depth is counted first; attributes on an end tag are counted against none
// gathered, so they matter only through mostAttributes.
void OpenElements::end(const ScannedTag& tag) {
  work_ += stack_.size();
  uint32_t own = 0;
  gatherAttributes(tag.attributes, own);

  // In foreign content an end tag closes the nearest element of its name
  // among the foreign ones on top; at the first HTML element the HTML rules
  // take over.
  for (size_t i = stack_.size(); i-- > 0 && stack_[i].space != Space::Html;) {
    // Foreign elements are matched by their written names, ignoring case, not by GumboTag.
    if (text::equalsIgnoreAsciiCase(stack_[i].name, tag.name)) {
      popThrough(i);
      return;
    }
  }

  const GumboTag name = tag.tag;
  // In select mode, </option> and </optgroup> close only what is on top, select and template go on
  // to the rules below, and any other end tag is ignored.
  if (inSelect()) {
    switch (name) {
      case GUMBO_TAG_OPTION:
        if (topIs(GUMBO_TAG_OPTION)) stack_.pop_back();
        return;
      case GUMBO_TAG_OPTGROUP:
        // </optgroup> first closes an option that sits directly inside the optgroup.
        if (topIs(GUMBO_TAG_OPTION) && stack_.size() >= 2 && stack_[stack_.size() - 2].tag == GUMBO_TAG_OPTGROUP) {
          stack_.pop_back();
        }
        if (topIs(GUMBO_TAG_OPTGROUP)) stack_.pop_back();
        return;
      case GUMBO_TAG_SELECT:
      case GUMBO_TAG_TEMPLATE: break;
      default: return;
    }
  }

  size_t open = kNone;
  switch (name) {
    // These end tags never close anything; their depth was already counted.
    case GUMBO_TAG_BODY:
    case GUMBO_TAG_HTML:
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_BR: return;
    // With no paragraph in button scope, </p> closes nothing.
    case GUMBO_TAG_P: open = inScope(GUMBO_TAG_P, Scope::Button); break;
    // An ol or ul between the current node and the li stops the search.
    case GUMBO_TAG_LI: open = inScope(GUMBO_TAG_LI, Scope::ListItem); break;
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6: open = nearestHeadingInScope(); break;
    case GUMBO_TAG_FORM:
      // The form leaves the stack; what it holds stays open.
      formOpen_ = false;
      // Only a form in default scope is erased, and the elements above it move one level down; the
      // flag is cleared either way.
      if (const size_t form = inScope(GUMBO_TAG_FORM, Scope::Default); form != kNone) {
        stack_.erase(stack_.begin() + static_cast<std::ptrdiff_t>(form));
      }
      return;
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_CAPTION:
    case GUMBO_TAG_COLGROUP:
    case GUMBO_TAG_TBODY:
    case GUMBO_TAG_THEAD:
    case GUMBO_TAG_TFOOT:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_TD:
    case GUMBO_TAG_TH: open = inScope(name, Scope::Table); break;
    case GUMBO_TAG_SELECT: open = inScope(GUMBO_TAG_SELECT, Scope::Select); break;
    // The nearest template anywhere on the stack; no scope edge stops this search.
    case GUMBO_TAG_TEMPLATE:
      for (size_t i = stack_.size(); i-- > 0;) {
        if (stack_[i].space == Space::Html && stack_[i].tag == GUMBO_TAG_TEMPLATE) {
          open = i;
          break;
        }
      }
      break;
    // Formatting end tags go to adopt, other end tags in kClosedInScope search default scope, and
    // the rest close through endOther, which stops at special elements.
    default:
      if (kFormatting[name]) {
        adopt(name);
        return;
      }
      if (kClosedInScope[name]) {
        open = inScope(name, Scope::Default);
        break;
      }
      endOther(tag);
      return;
  }
  // A failed search leaves the stack unchanged.
  if (open != kNone) popThrough(open);
}

}  // namespace pelora::reader
