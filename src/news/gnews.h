// The Google News service: its hosts and the links that point at it.
#pragma once

#include <string_view>

namespace pelora::news {

inline constexpr std::string_view kGoogleNewsHost = "news.google.com";
inline constexpr std::string_view kGoogleNewsUserContentHost = "news.googleusercontent.com";
inline constexpr std::string_view kGoogleNewsScheme = "https://";
inline constexpr std::string_view kArxivHost = "export.arxiv.org";

// True when the link contains either Google News host followed by "/".
bool isGoogleNewsLink(std::string_view link);

}  // namespace pelora::news
