/*
 * Finds an embedded file by a linear scan, mapping / to the document.
 */
#include "host/assets.h"

namespace pelora::host {

const Asset* findAsset(std::string_view path) {
  if (path == "/") path = "/index.html";
  for (const Asset& asset : assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace pelora::host
