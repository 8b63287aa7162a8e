/*
 * Copies a bitmap's pixels row by row into a QImage whose format follows the bitmap's pixel and
 * alpha formats, then turns a premultiplied image into straight ARGB32.
 */
#include "window/picture_image.h"

#include <cstring>

namespace window {

QImage ImageOf(const graphics::TBitmap& bitmap) {
    if (bitmap.Empty()) return {};
    const bool alpha = bitmap.PixelFormat() == graphics::pf32bit;
    const bool premultiplied = alpha && bitmap.AlphaFormat() != graphics::afIgnored;
    QImage image(bitmap.Width(), bitmap.Height(),
                 premultiplied ? QImage::Format_ARGB32_Premultiplied
                 : alpha       ? QImage::Format_ARGB32
                               : QImage::Format_RGB32);
    // Blue, green, red, alpha bytes are Qt's 32-bit pixels on a little-endian machine.
    static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    for (int y = 0; y < bitmap.Height(); ++y) {
        std::memcpy(image.scanLine(y), bitmap.ScanLine(y),
                    static_cast<std::size_t>(bitmap.Width()) * 4);
    }
    // convertTo undoes the premultiplication in place, so the colour channels come out straight.
    if (premultiplied) image.convertTo(QImage::Format_ARGB32);
    return image;
}

}  // namespace window
