/*
 * Defines the extractor's fixed selector groups. Each group is compiled on the first call into a
 * function-local static and returned by reference afterwards. A group outside the supported syntax
 * aborts the program at that first call.
 */
#include "reader/rules.h"

namespace pelora::reader::rules {

const Selector& junk() {
  static const Selector selector(
      "script,style,noscript,iframe,object,embed,form,button,input,select,textarea,nav,header,footer,aside,"
      "figure figcaption,.ad,.ads,.advert,.advertisement,.promo,.newsletter,.subscribe,.paywall,.related,.recirc,"
      ".comments,#comments,.social,.share,.sharing,.cookie,.consent,.modal,.popup");
  return selector;
}

const Selector& advertising() {
  // These are literal substring tests, so 'ad-' also matches class names such as "head-line" or
  // "load-more".
  static const Selector selector("[class*='ad-'], [class*='-ad'], [id*='ad-'], [class*='promo'], [class*='sponsor']");
  return selector;
}

const Selector& hidden() {
  static const Selector selector("[style*='display:none'], [hidden]");
  return selector;
}

const Selector& keep() {
  static const Selector selector("p, h2, h3, h4, blockquote, li, pre, figcaption, figure");
  return selector;
}

// The array order is the order containers are tried, from the broad article and main down to
// site-specific classes.
const std::array<Selector, 16>& candidates() {
  static const std::array<Selector, 16> selectors = {
      Selector("article"),
      Selector("main"),
      Selector("[itemprop='articleBody']"),
      Selector(".article-body"),
      Selector(".article__body"),
      Selector(".story-body"),
      Selector(".entry-content"),
      Selector(".post-content"),
      Selector(".article-content"),
      Selector(".story-content"),
      Selector("#article-body"),
      Selector(".rich-text"),
      Selector(".c-article"),
      Selector(".paywall"),
      Selector(".entry"),
      Selector(".content__article-body"),
  };
  return selectors;
}

}  // namespace pelora::reader::rules
