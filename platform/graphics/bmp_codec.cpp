/*
 * Reads BMP files into a 32-bit bitmap and writes the bitmap's own BMP serial form. Decode has
 * readLayout check every header field against the others and against the file's length, and build
 * the palette and masks into a Layout. convertRow or decodeRle then use that Layout to fill a
 * freshly allocated pixel block, whose rows are stored bottom first. WriteSerialForm goes the
 * other way: it writes a 32-bit uncompressed header and then the pixels, unpremultiplied when
 * asked.
 */
#include "platform/graphics/bmp_codec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/graphics/alpha.h"
#include "platform/rtl/exceptions.h"
#include "wire/coding.h"

namespace graphics::bmp {

namespace {

constexpr std::uint32_t kBiRgb = 0;
constexpr std::uint32_t kBiRle8 = 1;
constexpr std::uint32_t kBiRle4 = 2;
constexpr std::uint32_t kBiBitfields = 3;
constexpr std::uint32_t kBiAlphaBitfields = 6;

constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kOs2InfoSize = 64;
// The masks sit at the same place whether they follow a 40-byte info header or lie inside a larger
// one, because the larger headers put red, green, blue and alpha right after the 40 bytes of info.
constexpr std::size_t kMaskOffset = kBmpFileHeaderSize + kBmpInfoHeaderSize;

// The most pixels an RLE stream may claim for each of its bytes.
constexpr std::uint64_t kRlePixelsPerByte = 128;

[[noreturn]] void invalid() {
    throw rtl::EInvalidGraphic(kInvalidBitmap);
}

struct Bgra {
    std::uint8_t b = 0, g = 0, r = 0, a = 255;
};
static_assert(sizeof(Bgra) == 4);

// One channel of a masked pixel: where its bits sit, and their largest value (0 when the
// channel is absent).
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;

    // Scales the channel to 0..255 with rounding; e.g. a 5-bit channel (max 31) holding 16 gives
    // (16·255 + 15) / 31 = 132.
    std::uint8_t of(std::uint32_t pixel) const {
        if (max == 0) return 0;
        const std::uint32_t v = (pixel & mask) >> shift;
        if (max == 255) return static_cast<std::uint8_t>(v);
        return static_cast<std::uint8_t>((std::uint64_t{v} * 255 + max / 2) / max);
    }
};

Channel channelOf(std::uint32_t mask) {
    Channel c;
    if (mask == 0) return c;
    c.mask = mask;
    // For example, mask 0x03E0 gives shift 5 and max 31, and 31 & 32 is 0, so the mask passes;
    // mask 0x05 gives max 5, and 5 & 6 is 4, so it fails.
    c.shift = std::countr_zero(mask);
    c.max = mask >> c.shift;
    if ((c.max & (c.max + 1)) != 0) invalid();  // not one run of bits
    return c;
}

struct Masks {
    Channel r, g, b, a;
};

Masks masksOf(std::uint32_t r, std::uint32_t g, std::uint32_t b, std::uint32_t a, int bitCount) {
    // Builds the range of bits that a pixel of bitCount bits can hold, e.g. 0xFFFF for 16; 32 is
    // handled apart so that it never shifts by the full width of the type.
    const std::uint64_t all = bitCount == 32 ? 0xFFFFFFFFu : (1u << bitCount) - 1;
    // Refuses colour masks that share a bit, an alpha mask that overlaps a colour mask, and any
    // bit outside the pixel.
    if ((r & g) || (r & b) || (g & b) || ((r | g | b) & a) || ((r | g | b | a) & ~all)) invalid();
    return {channelOf(r), channelOf(g), channelOf(b), channelOf(a)};
}

// What the headers say, checked against each other and against the file's size.
struct Layout {
    std::int64_t width = 0;
    std::int64_t height = 0;  // always positive; topDown says the order
    bool topDown = false;
    int bitCount = 0;
    std::uint32_t compression = kBiRgb;
    std::uint32_t pixelOffset = 0;
    Masks masks;
    bool hasMasks = false;
    std::array<Bgra, 256> palette{};  // opaque black past the table
    std::uint32_t imageSize = 0;
};

bool validBitCount(int bits) {
    return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

Layout readLayout(const std::uint8_t* bytes, std::size_t size) {
    Layout l;
    // The extra 4 bytes guarantee that the header-size field at kBmpFileHeaderSize can be read.
    if (size < kBmpFileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M') invalid();
    l.pixelOffset = wire::getLittle32(bytes + 10);
    const std::uint32_t headerSize = wire::getLittle32(bytes + kBmpFileHeaderSize);
    const std::uint8_t* h = bytes + kBmpFileHeaderSize;
    std::size_t tableEntry = 4;
    std::uint32_t coloursUsed = 0;
    std::size_t headerEnd = kBmpFileHeaderSize + headerSize;

    // The core header has no compression field, so it can only describe palette or 24-bit pixels,
    // and its table entries are 3 bytes with no padding byte.
    if (headerSize == kCoreHeaderSize) {
        if (headerEnd > size) invalid();
        l.width = wire::getLittle16(h + 4);
        l.height = wire::getLittle16(h + 6);
        if (wire::getLittle16(h + 8) != 1) invalid();
        l.bitCount = wire::getLittle16(h + 10);
        if (l.bitCount == 16 || l.bitCount == 32) invalid();
        tableEntry = 3;
    } else {
        const bool known = headerSize == 40 || headerSize == 52 || headerSize == 56 ||
                           headerSize == kOs2InfoSize || headerSize == 108 || headerSize == 124;
        if (!known || headerEnd > size) invalid();
        l.width = wire::getLittleSigned32(h + 4);
        const std::int32_t height = wire::getLittleSigned32(h + 8);
        // A negative width is refused, and so is a height of INT32_MIN, which has no positive
        // counterpart in 32 bits.
        if (l.width < 0 || height == std::numeric_limits<std::int32_t>::min()) invalid();
        l.topDown = height < 0;
        l.height = l.topDown ? -std::int64_t{height} : height;
        if (wire::getLittle16(h + 12) != 1) invalid();
        l.bitCount = wire::getLittle16(h + 14);
        l.compression = wire::getLittle32(h + 16);
        l.imageSize = wire::getLittle32(h + 20);
        coloursUsed = wire::getLittle32(h + 32);
    }
    if (!validBitCount(l.bitCount)) invalid();

    switch (l.compression) {
        case kBiRgb:
            break;
        case kBiRle8:
        case kBiRle4:
            // RLE needs the bit count that matches its kind, and a bottom-up picture, because
            // decodeRle fills rows from the first one in the buffer.
            if (l.bitCount != (l.compression == kBiRle8 ? 8 : 4) || l.topDown) invalid();
            break;
        case kBiBitfields:
        case kBiAlphaBitfields: {
            // OS/2 2.x gives compression 3 another meaning, Huffman coding, which we do not read.
            if ((l.bitCount != 16 && l.bitCount != 32) || headerSize == kOs2InfoSize) invalid();
            const bool alpha = l.compression == kBiAlphaBitfields;
            std::size_t maskCount = 3;
            // After a plain info header, the masks come as extra bytes. headerEnd grows so that
            // the colour-table and pixel-offset checks start after them. Larger headers already
            // contain the masks, and those of 56 bytes or more also contain alpha.
            if (headerSize == kBmpInfoHeaderSize) {
                maskCount += alpha ? 1 : 0;
                headerEnd += 4 * maskCount;
                if (headerEnd > size) invalid();
            } else if (headerSize >= 56) {
                maskCount = 4;
            }
            const std::uint8_t* m = bytes + kMaskOffset;
            l.masks =
                masksOf(wire::getLittle32(m), wire::getLittle32(m + 4), wire::getLittle32(m + 8),
                        maskCount == 4 ? wire::getLittle32(m + 12) : 0, l.bitCount);
            l.hasMasks = true;
            break;
        }
        default:
            invalid();
    }
    // 16-bit pixels with no masks are read as 5-5-5.
    if (l.bitCount == 16 && !l.hasMasks) l.masks = masksOf(0x7C00, 0x03E0, 0x001F, 0, 16);

    if (l.bitCount <= 8) {
        const std::size_t most = std::size_t{1} << l.bitCount;
        // For example, an 8-bit file with coloursUsed 0 asks for 256 entries. With headerSize 40,
        // headerEnd is 54. If pixelOffset is 118, only (118 − 54) / 4 = 16 entries fit, so 16 are
        // read.
        std::size_t count = coloursUsed == 0 ? most : std::min<std::size_t>(coloursUsed, most);
        // Some writers count more colours than they store before the pixels.
        if (l.pixelOffset >= headerEnd)
            count = std::min(count, (l.pixelOffset - headerEnd) / tableEntry);
        // count is 0 when the pixel offset leaves room for no entry at all.
        if (count == 0 || headerEnd + count * tableEntry > size) invalid();
        const std::uint8_t* t = bytes + headerEnd;
        for (std::size_t i = 0; i < count; ++i, t += tableEntry) l.palette[i] = {t[0], t[1], t[2]};
        headerEnd += count * tableEntry;
    }
    // The pixel offset must lie after every header byte and table entry, and within the file;
    // Decode relies on this when it computes size − pixelOffset.
    if (l.pixelOffset < headerEnd || l.pixelOffset > size) invalid();
    return l;
}

TPixelFormat pixelFormatOf(const Layout& l) {
    switch (l.bitCount) {
        case 1:
            return pf1bit;
        case 4:
            return pf4bit;
        case 8:
            return pf8bit;
        case 16:
            // A green channel of 5 bits (max 31) marks 5-5-5 pixels; any other green width, such
            // as 6 bits (max 63), gives pf16bit.
            return l.masks.g.max == 31 ? pf15bit : pf16bit;
        case 24:
            return pf24bit;
        default:
            return pf32bit;
    }
}

void put(std::uint8_t* dst, Bgra p) {
    std::memcpy(dst, &p, 4);
}

void convertRow(const Layout& l, const std::uint8_t* src, std::uint8_t* dst) {
    const std::int64_t w = l.width;
    switch (l.bitCount) {
        case 1:
            for (std::int64_t x = 0; x < w; ++x)
                put(dst + 4 * x, l.palette[(src[x >> 3] >> (7 - (x & 7))) & 1]);
            break;
        case 4:
            for (std::int64_t x = 0; x < w; ++x)
                put(dst + 4 * x, l.palette[(src[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0F]);
            break;
        case 8:
            for (std::int64_t x = 0; x < w; ++x) put(dst + 4 * x, l.palette[src[x]]);
            break;
        case 16:
            for (std::int64_t x = 0; x < w; ++x) {
                const std::uint32_t p = wire::getLittle16(src + 2 * x);
                put(dst + 4 * x, {l.masks.b.of(p), l.masks.g.of(p), l.masks.r.of(p), 255});
            }
            break;
        case 24:
            for (std::int64_t x = 0; x < w; ++x)
                put(dst + 4 * x, {src[3 * x], src[3 * x + 1], src[3 * x + 2], 255});
            break;
        default:
            if (!l.hasMasks) {
                // Without masks the stored bytes are already blue, green, red, alpha, so the row
                // is copied as it is, alpha included.
                std::memcpy(dst, src, static_cast<std::size_t>(4 * w));
                break;
            }
            for (std::int64_t x = 0; x < w; ++x) {
                const std::uint32_t p = wire::getLittle32(src + 4 * x);
                // When there is no alpha mask, the pixel is opaque.
                const std::uint8_t a = l.masks.a.max ? l.masks.a.of(p) : 255;
                put(dst + 4 * x, {l.masks.b.of(p), l.masks.g.of(p), l.masks.r.of(p), a});
            }
            break;
    }
}

// Stops at the end of the picture, at the end of the stream, or at the last row; pixels past
// the end of a row are dropped.
void decodeRle(const Layout& l, const std::uint8_t* data, std::size_t length, std::uint8_t* out) {
    const bool four = l.compression == kBiRle4;
    const std::int64_t w = l.width;
    const std::int64_t h = l.height;
    std::int64_t x = 0;
    std::int64_t y = 0;
    // Pixels past the row's width still move x, so a run that overflows the row writes nothing
    // further into it.
    auto set = [&](unsigned index) {
        if (x < w) put(out + 4 * (y * w + x), l.palette[index]);
        ++x;
    };
    std::size_t i = 0;
    while (i + 2 <= length && y < h) {
        const unsigned count = data[i];
        const unsigned value = data[i + 1];
        i += 2;
        if (count > 0) {
            for (unsigned k = 0; k < count && x < w; ++k)
                set(four ? ((k & 1) ? value & 0x0F : value >> 4) : value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            // A delta with its two bytes cut off ends decoding, leaving the rest of the picture as
            // it was filled.
            if (i + 2 > length) break;
            x += data[i];
            y += data[i + 1];
            i += 2;
        } else {
            const std::size_t used = four ? (value + 1) / 2 : value;
            if (i + used > length) break;
            for (unsigned k = 0; k < value; ++k)
                set(four ? ((k & 1) ? data[i + k / 2] & 0x0F : data[i + k / 2] >> 4) : data[i + k]);
            // Absolute runs are padded to an even byte count; e.g. RLE4 with n = 5 uses 3 bytes,
            // so i advances by 4.
            i += (used + 1) & ~std::size_t{1};
        }
    }
}

}  // namespace

TBitmap Decode(const wire::SharedBytes& file) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
    const std::size_t size = file.size();
    const Layout l = readLayout(bytes, size);
    const TPixelFormat format = pixelFormatOf(l);
    // An empty picture returns before any row or RLE check, keeping only its pixel format.
    if (l.width == 0 || l.height == 0) {
        TBitmap empty;
        empty.SetPixelFormat(format);
        return empty;
    }
    const auto w = static_cast<std::uint64_t>(l.width);
    const auto h = static_cast<std::uint64_t>(l.height);
    const std::uint64_t available = size - l.pixelOffset;
    const auto width = static_cast<int>(l.width);
    const auto height = static_cast<int>(l.height);

    if (l.compression == kBiRle8 || l.compression == kBiRle4) {
        std::uint64_t length = available;
        if (l.imageSize != 0) length = std::min<std::uint64_t>(length, l.imageSize);
        // The limit is checked before allocating; e.g. a 100-byte stream may describe at most 12
        // 800 pixels.
        if (w * h > length * kRlePixelsPerByte) invalid();
        PixelBlock pixels = AllocatePixels(width, height);
        // Every pixel starts as palette entry 0, so the pixels that runs, skips or an early end
        // leave out get that entry.
        for (std::uint64_t p = 0; p < w * h; ++p) put(pixels.get() + 4 * p, l.palette[0]);
        decodeRle(l, bytes + l.pixelOffset, static_cast<std::size_t>(length), pixels.get());
        return TBitmap(width, height, format, std::move(pixels));
    }

    const std::uint64_t rowBytes = (w * static_cast<std::uint64_t>(l.bitCount) + 7) / 8;
    const std::uint64_t stride = (rowBytes + 3) / 4 * 4;
    // Every row must fit. The last row only needs its rowBytes, not its full stride. For example,
    // 24-bit w = 3 gives rowBytes 9 and stride 12; with h = 2, 21 bytes are enough because (21 −
    // 9) / 12 = 1.
    if (rowBytes > available || (h - 1) > (available - rowBytes) / stride) invalid();
    // This path is taken only for plain 32-bit bottom-up data. Its stride equals 4·w and its bytes
    // are already in output order, so all rows can be taken as one run of 4·w·h bytes.
    if (l.bitCount == 32 && !l.hasMasks && !l.topDown) {
        return TBitmap(width, height, format,
                       file.slice(l.pixelOffset, static_cast<std::size_t>(4 * w * h)));
    }
    PixelBlock pixels = AllocatePixels(width, height);
    for (std::uint64_t row = 0; row < h; ++row) {
        // Output rows are stored bottom first. So a bottom-up file keeps its row order, and a
        // top-down file's first row, which is its top row, goes last.
        const std::uint64_t target = l.topDown ? h - 1 - row : row;
        convertRow(l, bytes + l.pixelOffset + row * stride, pixels.get() + target * 4 * w);
    }
    return TBitmap(width, height, format, std::move(pixels));
}

void WriteSerialForm(const TBitmap& bitmap, bool unpremultiply, std::uint8_t* out) {
    const auto pixelCount =
        static_cast<std::uint64_t>(bitmap.Width()) * static_cast<std::uint64_t>(bitmap.Height());
    const std::uint64_t pixelBytes = 4 * pixelCount;
    // The file-size field is 32 bits, so a header plus pixels that would not fit is refused before
    // anything is written.
    if (kSerialFormHeaderSize + pixelBytes > std::numeric_limits<std::uint32_t>::max())
        throw rtl::EInvalidGraphic("The picture is too large for a BMP file");
    // Zeroing the header leaves the reserved field, the resolutions and the colour counts at 0. It
    // also leaves compression at 0, which is kBiRgb, so readers take the pixels as plain 32-bit
    // rows.
    std::memset(out, 0, kSerialFormHeaderSize);
    out[0] = 'B';
    out[1] = 'M';
    wire::putLittle32(out + 2, static_cast<std::uint32_t>(kSerialFormHeaderSize + pixelBytes));
    wire::putLittle32(out + 10, kSerialFormHeaderSize);
    std::uint8_t* info = out + kBmpFileHeaderSize;
    wire::putLittle32(info, kBmpInfoHeaderSize);
    wire::putLittle32(info + 4, static_cast<std::uint32_t>(bitmap.Width()));
    // A positive height marks the rows as bottom first, matching the order in which the bitmap
    // holds them.
    wire::putLittle32(info + 8, static_cast<std::uint32_t>(bitmap.Height()));
    wire::putLittle16(info + 12, 1);
    wire::putLittle16(info + 14, 32);
    wire::putLittle32(info + 20, static_cast<std::uint32_t>(pixelBytes));
    // A bitmap with no pixels gets only the header.
    if (pixelCount == 0) return;
    std::uint8_t* pixels = out + kSerialFormHeaderSize;
    if (unpremultiply) {
        Unpremultiply(bitmap.Pixels(), pixels, static_cast<std::size_t>(pixelCount));
    } else {
        std::memcpy(pixels, bitmap.Pixels(), static_cast<std::size_t>(pixelBytes));
    }
}

}  // namespace graphics::bmp
