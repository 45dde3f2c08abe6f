// Picture identity: the key under which a picture address is cached and
// served ("/img/KEY"), the lower-case hexadecimal SHA-1 of the address's bytes
// exactly as given. Pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace pelora::images {

// 40 lower-case hexadecimal digits; any difference in the address (scheme,
// letter case, a query parameter) gives another key.
std::string imageKey(std::string_view address);

// True for exactly 40 characters, each 0-9 or a-f: the only names Read and
// the image endpoint will look up on disk.
bool isImageKey(std::string_view key);

}  // namespace pelora::images
