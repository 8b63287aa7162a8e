#pragma once
// JPEG straight to our bitmap through libjpeg-turbo: it writes blue-green-red-alpha rows
// itself, bottom row first, where Qt's reader decodes into an image of its own that is then
// converted and copied (bench/picture_bench compares the two).
//
// The first frame, as stored (no orientation tag, no colour profile), alpha 255. Grey and
// YCbCr become colour; CMYK and YCCK, which carry no profile we apply, are taken as the inverted
// CMYK that Adobe's programs write: each channel is (ink · k) div 255, as Qt's reader does.
// A file that ends before its last scan line, or that libjpeg cannot read, fails with
// rtl::EInvalidGraphic "Invalid image"; so does a picture of more than kMaxDecodedBytes,
// before anything is allocated for it.
//
// Threading: any thread; nothing is shared between calls.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/graphics/bitmap.h"

namespace graphics::jpeg {

// Whether `bytes` begin as every JPEG file does: a start-of-image marker and another marker.
bool LooksLikeJpeg(std::string_view bytes);

// pf32bit, AlphaFormat afIgnored, rows bottom first.
TBitmap Decode(const std::uint8_t* data, std::size_t size);

}  // namespace graphics::jpeg
