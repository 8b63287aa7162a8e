#pragma once
// TBitmap: a raster picture in memory, and its serial form (a Windows BMP file).
//
// Pixels are held as 32 bits, blue, green, red, alpha, bottom row first, 4·Width bytes a row,
// whatever PixelFormat says: PixelFormat records the depth the picture came with, and only a
// pf32bit picture has an alpha channel that means anything (the others hold 255 there).
//
// AlphaFormat says what the alpha byte of a pf32bit picture means:
//   afIgnored        nothing; colour bytes are straight colour (a new bitmap, one just read)
//   afDefined        opacity, with colour premultiplied by it in memory
//   afPremultiplied  as afDefined, for pixels that arrived premultiplied
// Setting it on a pf32bit picture converts the pixels (alpha.h gives the exact rounding):
// afIgnored to either other premultiplies, either other to afIgnored un-premultiplies, the two
// others between themselves convert nothing. On any other depth only the setting changes.
//
// Copies share the pixels; whichever copy is changed first takes a private block (copy on
// write), so handing a bitmap on costs no copy of its pixels.
//
// Serial form (SaveToStream), all numbers little-endian:
//   file-header := "BM" fileSize:u32 (54 + 4·W·H) 0:u16 0:u16 pixelOffset:u32 (54)
//   info-header := 40:u32 W:i32 H:i32 (positive: bottom row first) planes:u16 (1)
//                  bitCount:u16 (32) compression:u32 (0) imageSize:u32 (4·W·H)
//                  0:i32 0:i32 (resolution) 0:u32 0:u32 (colours used, important)
//   pixels      := H rows, bottom row first, of W × (blue green red alpha); no padding
// The colour bytes are straight: an afDefined picture is un-premultiplied on the way out. A
// picture of another depth is written in the same 32-bit form, opaque.
//
// Reading (LoadFromStream, LoadFromBytes) takes every BMP that bmp_codec.h reads; the
// picture arrives with AlphaFormat afIgnored. Empty input gives an empty bitmap; 1 to 13
// bytes fail with rtl::EReadError "Stream read error"; anything else that is not a readable
// BMP fails with rtl::EInvalidGraphic "Bitmap image is not valid". A failed read leaves the
// bitmap as it was.
//
// Threading: a bitmap belongs to one thread at a time; copies in different threads may be
// used at once.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/rtl/classes.h"
#include "wire/shared_bytes.h"

namespace graphics {

enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };
enum TAlphaFormat { afIgnored, afDefined, afPremultiplied };

class TWICImage;

inline constexpr std::size_t kBmpFileHeaderSize = 14;
inline constexpr std::size_t kBmpInfoHeaderSize = 40;
inline constexpr std::size_t kSerialFormHeaderSize = kBmpFileHeaderSize + kBmpInfoHeaderSize;
static_assert(kSerialFormHeaderSize == 54);

// A block of pixels that a bitmap may write to while it alone holds it.
using PixelBlock = std::shared_ptr<std::uint8_t[]>;
// An uninitialised block for `width` × `height` pixels; large ones sit on huge pages.
PixelBlock AllocatePixels(int width, int height);

class TBitmap {
  public:
    TBitmap() = default;
    // Takes over `pixels` (Width × Height × 4 bytes, bottom row first).
    TBitmap(int width, int height, TPixelFormat pixelFormat, PixelBlock pixels);
    // Shares `pixels`, which it never writes to: the first change takes a private block.
    TBitmap(int width, int height, TPixelFormat pixelFormat, wire::SharedBytes pixels);

    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    TPixelFormat PixelFormat() const { return pixelFormat_; }
    // Only the label: the pixels are 32-bit either way.
    void SetPixelFormat(TPixelFormat format) { pixelFormat_ = format; }
    // A new block of pixels, every byte 0. Negative sizes fail with rtl::EInvalidOperation.
    void SetSize(int width, int height);

    TAlphaFormat AlphaFormat() const { return alphaFormat_; }
    void SetAlphaFormat(TAlphaFormat format);

    // Row y of the picture, 0 the top one: Width() pixels of 4 bytes. No alignment is
    // promised. The writable one first takes a private block when the pixels are shared.
    const std::uint8_t* ScanLine(int y) const;
    std::uint8_t* ScanLine(int y);
    // The whole block, bottom row first; null when empty.
    const std::uint8_t* Pixels() const { return pixels_; }
    bool SharesPixelsWith(const TBitmap& other) const {
        return pixels_ != nullptr && pixels_ == other.pixels_;
    }

    // Size, depth, alpha format and pixels (shared) of `source`.
    void Assign(const TBitmap& source);
    // The picture `source` decoded, converted as TWICImage says; empty when it holds none.
    void Assign(const TWICImage& source);

    // Reads a BMP file from the stream's position to its end.
    void LoadFromStream(rtl::TStream& stream);
    // The same for bytes in memory; an uncompressed 32-bit picture stored bottom row first
    // keeps pointing into `bytes` instead of being copied.
    void LoadFromBytes(const wire::SharedBytes& bytes);

    // Writes the serial form at the stream's position.
    void SaveToStream(rtl::TStream& stream) const;
    std::size_t SerialFormSize() const;
    // The serial form into `out`, which holds SerialFormSize() bytes.
    void WriteSerialForm(std::uint8_t* out) const;

  private:
    std::uint8_t* writablePixels();

    int width_ = 0;
    int height_ = 0;
    TPixelFormat pixelFormat_ = pfDevice;
    TAlphaFormat alphaFormat_ = afIgnored;
    std::shared_ptr<const void> owner_;
    const std::uint8_t* pixels_ = nullptr;
    bool writable_ = false;  // the block is ours to write while no copy shares it
};

}  // namespace graphics
