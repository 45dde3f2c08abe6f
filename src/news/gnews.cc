/*
 * Finds Google News links by searching for either Google News host followed by a slash anywhere in
 * the link.
 */
#include "news/gnews.h"

#include <string>

namespace pelora::news {

bool isGoogleNewsLink(std::string_view link) {
  for (std::string_view host : {kGoogleNewsHost, kGoogleNewsUserContentHost}) {
    std::string needle(host);
    needle.push_back('/');
    if (link.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace pelora::news
