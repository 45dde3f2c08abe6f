// The page files embedded into the program at build time: every file of the
// frontend folder (the document, its style sheet and its script modules).
// Read-only; safe from any thread.
#pragma once

#include <string_view>
#include <vector>

namespace pelora::host {

struct Asset {
  std::string_view path;         // "/index.html", "/css/app.css", …
  std::string_view contentType;  // with its charset
  std::string_view bytes;
  std::string_view etag;  // a quoted validator derived from the bytes
};

// Every embedded file.
const std::vector<Asset>& assets();

// The file served at `path` ("/" is the document), or nullptr.
const Asset* findAsset(std::string_view path);

}  // namespace pelora::host
