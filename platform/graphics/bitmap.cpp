/*
 * Implements TBitmap's pixel storage with copy on write: owner_ keeps the block alive, pixels_
 * points into it, and writable_ marks a block this bitmap allocated itself. Copies and Assign only
 * share owner_, while writablePixels, SetSize and SetAlphaFormat put a private block in place
 * before any byte changes. Reading goes through bmp::Decode and writing through
 * bmp::WriteSerialForm, with all the BMP layout handled there.
 */
#include "platform/graphics/bitmap.h"

#include <cstring>
#include <string>
#include <utility>

#include "platform/graphics/alpha.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/wic_image.h"
#include "platform/rtl/exceptions.h"

namespace graphics {

namespace {

// The sizes are widened to size_t before multiplying, so large pictures cannot overflow int; for
// example, 1000 × 500 pixels gives 2,000,000 bytes.
std::size_t blockSize(int width, int height) {
    return 4 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
}

}  // namespace

PixelBlock AllocatePixels(int width, int height) {
    std::shared_ptr<char[]> block = wire::SharedBytes::allocate(blockSize(width, height));
    auto* data = reinterpret_cast<std::uint8_t*>(block.get());
    return PixelBlock(std::move(block), data);
}

TBitmap::TBitmap(int width, int height, TPixelFormat pixelFormat, PixelBlock pixels)
    : width_(width),
      height_(height),
      pixelFormat_(pixelFormat),
      owner_(pixels),
      pixels_(pixels.get()),
      writable_(true) {}

// Borrowed bytes leave writable_ false, so the first write copies them. The SharedBytes is moved
// into a heap holder so that owner_ keeps it alive.
TBitmap::TBitmap(int width, int height, TPixelFormat pixelFormat, wire::SharedBytes pixels)
    : width_(width), height_(height), pixelFormat_(pixelFormat) {
    auto holder = std::make_shared<wire::SharedBytes>(std::move(pixels));
    pixels_ = reinterpret_cast<const std::uint8_t*>(holder->data());
    owner_ = std::move(holder);
}

void TBitmap::SetSize(int width, int height) {
    if (width < 0 || height < 0) {
        throw rtl::EInvalidOperation("Invalid bitmap size " + std::to_string(width) + " x " +
                                     std::to_string(height));
    }
    PixelBlock pixels = AllocatePixels(width, height);
    std::memset(pixels.get(), 0, blockSize(width, height));
    width_ = width;
    height_ = height;
    owner_ = pixels;
    pixels_ = pixels.get();
    writable_ = true;
}

std::uint8_t* TBitmap::writablePixels() {
    if (pixels_ == nullptr) return nullptr;
    // A block that another copy also holds (use_count above 1), or one borrowed from SharedBytes,
    // is first copied into a fresh block; only then may the caller write to it.
    if (!writable_ || owner_.use_count() != 1) {
        PixelBlock copy = AllocatePixels(width_, height_);
        std::memcpy(copy.get(), pixels_, blockSize(width_, height_));
        owner_ = copy;
        pixels_ = copy.get();
        writable_ = true;
    }
    // By this point pixels_ points into a block this bitmap allocated and alone holds.
    return const_cast<std::uint8_t*>(pixels_);
}

void TBitmap::SetAlphaFormat(TAlphaFormat format) {
    // Only a move into or out of afIgnored converts the pixels; afDefined to afPremultiplied, or
    // the reverse, changes just the label.
    const bool premultiply = alphaFormat_ == afIgnored && format != afIgnored;
    const bool unpremultiply = alphaFormat_ != afIgnored && format == afIgnored;
    if ((premultiply || unpremultiply) && pixelFormat_ == pf32bit && !Empty()) {
        // Shared pixels are converted on their way into a private block, not copied first.
        const bool inPlace = writable_ && owner_.use_count() == 1;
        // This copy keeps the old block alive after owner_ is replaced, because Premultiply or
        // Unpremultiply still reads from src.
        const std::shared_ptr<const void> source = owner_;  // read until converted
        const std::uint8_t* src = pixels_;
        std::uint8_t* dst = const_cast<std::uint8_t*>(pixels_);
        if (!inPlace) {
            PixelBlock block = AllocatePixels(width_, height_);
            dst = block.get();
            owner_ = std::move(block);
            writable_ = true;
        }
        const std::size_t count =
            static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
        if (premultiply) {
            Premultiply(src, dst, count);
        } else {
            Unpremultiply(src, dst, count);
        }
        pixels_ = dst;
    }
    alphaFormat_ = format;
}

const std::uint8_t* TBitmap::ScanLine(int y) const {
    if (y < 0 || y >= height_) {
        throw rtl::EInvalidGraphic("Scan line index out of range");
    }
    // Rows are stored bottom first, so row y is stored row height−1−y; with height 3, row 0 starts
    // at 8·width bytes.
    return pixels_ +
           4 * static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_ - 1 - y);
}

std::uint8_t* TBitmap::ScanLine(int y) {
    // The const overload checks y first, so a bad index throws before any copy. The offset is
    // taken before writablePixels may move pixels_, and is then applied to the new block.
    const std::size_t offset = static_cast<std::size_t>(std::as_const(*this).ScanLine(y) - pixels_);
    return writablePixels() + offset;
}

void TBitmap::Assign(const TBitmap& source) {
    *this = source;
}

void TBitmap::Assign(const TWICImage& source) {
    *this = source.Bitmap();
}

void TBitmap::LoadFromStream(rtl::TStream& stream) {
    LoadFromBytes(wire::SharedBytes::adopt(stream.ReadRemaining()));
}

void TBitmap::LoadFromBytes(const wire::SharedBytes& bytes) {
    // Empty input gives an empty bitmap rather than an error.
    if (bytes.empty()) {
        *this = TBitmap();
        return;
    }
    // The bitmap is replaced only after Decode returns, so a failed decode leaves it unchanged.
    if (bytes.size() < kBmpFileHeaderSize) throw rtl::EReadError("Stream read error");
    *this = bmp::Decode(bytes);
}

std::size_t TBitmap::SerialFormSize() const {
    return kSerialFormHeaderSize + blockSize(width_, height_);
}

void TBitmap::WriteSerialForm(std::uint8_t* out) const {
    // The flag is true only for a pf32bit picture with afDefined.
    bmp::WriteSerialForm(*this, pixelFormat_ == pf32bit && alphaFormat_ == afDefined, out);
}

void TBitmap::SaveToStream(rtl::TStream& stream) const {
    const std::size_t size = SerialFormSize();
    // The whole serial form is built in one buffer and handed to the stream in a single Write.
    const std::shared_ptr<char[]> buffer = wire::SharedBytes::allocate(size);
    WriteSerialForm(reinterpret_cast<std::uint8_t*>(buffer.get()));
    stream.Write(buffer.get(), static_cast<std::int64_t>(size));
}

}  // namespace graphics
