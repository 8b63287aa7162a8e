#pragma once
// TWICImage: an image file of any format we can decode, turned into a 32-bit bitmap.
//
// Loading reads the file whole and recognises its format by content, never by its name: BMP
// and JPEG through our own decoders (bmp_codec.h, jpeg_decoder.h), everything else through
// Qt's image readers (PNG, GIF, TIFF, WebP, ...). Only the first frame, page or entry is
// decoded, at once and whole, as stored: no orientation tag, colour profile or resolution is
// applied. Sources of 16 bits a channel, CMYK, grey or a colour table all come out as 8-bit
// blue, green, red and straight alpha, 255 where the source has no alpha. A 32-bit BMP whose
// alpha bytes are all 0 is taken as one that does not use them: opaque.
//
// Failures, as rtl exceptions:
//   EFOpenError      "Cannot open file "%s". %s": the path made absolute (an empty one stays
//                    empty), and the system's description of the error without trailing blanks
//                    and full stops. Also for a directory, and for a read that fails.
//   EInvalidGraphic  "Invalid image": empty content, content no decoder recognises, or a first
//                    frame that cannot be decoded whole (a truncated file among them), and a
//                    JPEG or a picture for Qt's readers of more than kMaxDecodedBytes once
//                    decoded (a BMP is bounded by its own bytes).
// A failed load leaves the image empty.
//
// Bitmap() premultiplies the decoded frame in place (AlphaFormat afDefined, pixel format
// pf32bit) the first time it is asked, and hands out copies of that bitmap, sharing its
// pixels. The file's bytes are not kept once the frame is decoded.
//
// Threading: an image belongs to one thread at a time. Qt's readers need no application
// object.

#include <cstddef>
#include <string>

#include "platform/graphics/bitmap.h"
#include "platform/rtl/classes.h"
#include "wire/shared_bytes.h"

namespace graphics {

inline constexpr const char* kInvalidImage = "Invalid image";

// The largest picture we decode, in bytes of 32-bit pixels (a 16,384 × 16,384 one): a few
// bytes of a compressed file may claim any size, and we would rather refuse than exhaust
// the machine's memory on them.
inline constexpr std::size_t kMaxDecodedBytes = std::size_t{1} << 30;

class TWICImage {
  public:
    TWICImage() = default;
    TWICImage(const TWICImage&) = delete;
    TWICImage& operator=(const TWICImage&) = delete;

    void LoadFromFile(const std::string& fileName);
    // The stream's bytes from its position to its end.
    void LoadFromStream(rtl::TStream& stream);
    void LoadFromBytes(const wire::SharedBytes& bytes);

    int Width() const { return frame_.Width(); }
    int Height() const { return frame_.Height(); }
    bool Empty() const { return frame_.Empty(); }

    // The decoded frame as a premultiplied bitmap; empty while nothing is loaded.
    const TBitmap& Bitmap() const;

  private:
    // Straight alpha until Bitmap() premultiplies it.
    mutable TBitmap frame_;
};

// "Cannot open file "%s". %s" for `fileName` and the error number `error`.
std::string CannotOpenFileMessage(const std::string& fileName, int error);

}  // namespace graphics
