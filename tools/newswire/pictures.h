// Pictures of the simulated world, drawn on demand: JPEG, PNG, GIF and a
// lossless WEBP, of any size up to 2048 px a side, with colours taken from a
// seed. Pure functions; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelora::newswire {

enum class PictureKind { jpeg, png, gif, webp };

// The encoded picture; empty when the encoder failed or the size is out of range.
std::string drawPicture(PictureKind kind, int width, int height, uint64_t seed);

// "jpg"/"jpeg", "png", "gif", "webp".
std::optional<PictureKind> pictureKindFor(std::string_view extension);
const char* mediaTypeOf(PictureKind kind);

}  // namespace pelora::newswire
