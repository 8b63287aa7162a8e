#pragma once
// A bitmap as a Qt image that other programs can take: top row first, colour straight, with
// the picture's alpha where it has one (Format_ARGB32 for pf32bit, else Format_RGB32).
//
// Threading: pure; any thread.

#include <QImage>

#include "platform/graphics/bitmap.h"

namespace window {

// A copy of the pixels; a null image for an empty bitmap. A premultiplied bitmap (afDefined,
// afPremultiplied) comes out straight.
QImage ImageOf(const graphics::TBitmap& bitmap);

}  // namespace window
