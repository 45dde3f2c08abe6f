/*
 * Turns a picture address into its cache key by hex-encoding the SHA-1 digest of its bytes, and
 * checks that a string has exactly that 40-digit lower-case form.
 */
#include "images/image_key.h"

#include <openssl/sha.h>

namespace pelora::images {

std::string imageKey(std::string_view address) {
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(address.data()), address.size(), digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key(2 * SHA_DIGEST_LENGTH, '0');
  for (size_t i = 0; i < SHA_DIGEST_LENGTH; ++i) {
    // High nibble first, so a digest byte 0x3f gives "3f".
    key[2 * i] = kHex[digest[i] >> 4];
    key[2 * i + 1] = kHex[digest[i] & 0x0f];
  }
  return key;
}

bool isImageKey(std::string_view key) {
  if (key.size() != 2 * SHA_DIGEST_LENGTH) return false;
  for (char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace pelora::images
