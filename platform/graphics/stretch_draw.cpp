/*
 * Scales a bitmap into an RGB32 image by taking, for each destination pixel, the source pixel
 * under its centre. A table of byte offsets into a source row is built once for all columns. Each
 * destination row then reads the source row under its centre and either copies the pixels or
 * blends them over the background. Blending looks up, by alpha, what the background adds to each
 * channel in a table built beforehand, so no pixel needs its own division.
 */
#include "platform/graphics/stretch_draw.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace graphics {

namespace {

// The source index under the centre of destination index `i` of `to`, for `from` sources.
std::size_t sourceIndex(std::size_t i, std::size_t from, std::size_t to) {
    // Example: 3 sources stretched to 6 gives 3/12 = 0 at i = 0 and 33/12 = 2 at i = 5. The result
    // stays below `from` because 2i+1 is at most 2·to − 1.
    return (2 * i + 1) * from / (2 * to);
}

}  // namespace

QImage StretchDraw(const TBitmap& bitmap, QSize size, QColor background) {
    if (bitmap.Empty() || size.isEmpty()) return {};
    QImage out(size, QImage::Format_RGB32);
    if (out.isNull()) return {};
    const auto width = static_cast<std::size_t>(size.width());
    const auto height = static_cast<std::size_t>(size.height());
    std::vector<std::size_t> columns(width);
    for (std::size_t x = 0; x < width; ++x)
        columns[x] = 4 * sourceIndex(x, static_cast<std::size_t>(bitmap.Width()), width);

    const bool blended =
        bitmap.PixelFormat() == pf32bit &&
        (bitmap.AlphaFormat() == afDefined || bitmap.AlphaFormat() == afPremultiplied);
    // What the background adds under each alpha, channel by channel (blue, green, red).
    std::array<std::array<std::uint8_t, 256>, 3> under{};
    const int backgroundChannels[3] = {background.blue(), background.green(), background.red()};
    for (int c = 0; c < 3; ++c)
        for (unsigned a = 0; a < 256; ++a)
            under[c][a] = static_cast<std::uint8_t>(
                (unsigned(backgroundChannels[c]) * (255 - a) + 127) / 255);

    for (std::size_t y = 0; y < height; ++y) {
        const std::uint8_t* row = bitmap.ScanLine(
            static_cast<int>(sourceIndex(y, static_cast<std::size_t>(bitmap.Height()), height)));
        auto* target = out.scanLine(static_cast<int>(y));
        for (std::size_t x = 0; x < width; ++x, target += 4) {
            const std::uint8_t* p = row + columns[x];
            if (blended) {
                const unsigned a = p[3];
                for (int c = 0; c < 3; ++c)
                    target[c] =
                        static_cast<std::uint8_t>(std::min(255u, p[c] + unsigned(under[c][a])));
            } else {
                target[0] = p[0];
                target[1] = p[1];
                target[2] = p[2];
            }
            // The fourth byte of Format_RGB32 is always 255.
            target[3] = 255;
        }
    }
    return out;
}

}  // namespace graphics
