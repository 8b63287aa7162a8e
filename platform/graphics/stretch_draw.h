#pragma once
// A bitmap as the screen shows it: scaled to a size of its own, over a background colour.
//
// Each pixel of the result takes the source pixel under its centre, width and height scaled
// independently: rows and columns are dropped or repeated, never smoothed. A pf32bit picture
// whose AlphaFormat is afDefined or afPremultiplied is blended over `background`, each
// channel its premultiplied colour plus background · (255 − a) / 255, rounded, at most 255.
// Any other picture is opaque, its colour bytes as they are.
//
// Threading: pure; any thread.

#include <QColor>
#include <QImage>
#include <QSize>

#include "platform/graphics/bitmap.h"

namespace graphics {

// Format_RGB32, `size` pixels; a null image when the bitmap or the size is empty.
QImage StretchDraw(const TBitmap& bitmap, QSize size, QColor background);

}  // namespace graphics
