#include "platform/graphics/jpeg_decoder.h"

// jpeglib.h needs FILE and size_t declared first.
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jerror.h>
#include <jpeglib.h>

#include "platform/graphics/wic_image.h"
#include "platform/rtl/exceptions.h"

namespace graphics::jpeg {

namespace {

[[noreturn]] void invalid() {
    throw rtl::EInvalidGraphic(kInvalidImage);
}

struct ErrorManager {
    jpeg_error_mgr pub;  // first, so that libjpeg's pointer to it is a pointer to us
    std::jmp_buf jump;
    bool truncated = false;
};

// libjpeg reports a fatal error by calling error_exit, which must not return. It is C code
// that an exception must not cross, so we jump back to the setjmp of the step that called it;
// the frames in between hold only libjpeg's own state, which jpeg_destroy_decompress frees.
void exitWithError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Warnings and traces are not printed. The one warning that matters, premature end of the
// data, means the picture's lower part is made up: we refuse such a picture.
void noteMessage(j_common_ptr info, int level) {
    if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF) {
        reinterpret_cast<ErrorManager*>(info->err)->truncated = true;
    }
}

void printNothing(j_common_ptr) {}

// Each step that may end in error_exit has its own setjmp and only trivially destructible
// locals, so that the jump skips no destructor.
class Decompressor {
  public:
    Decompressor() {
        info_.err = jpeg_std_error(&errors_.pub);
        errors_.pub.error_exit = exitWithError;
        errors_.pub.emit_message = noteMessage;
        errors_.pub.output_message = printNothing;
    }
    ~Decompressor() {
        if (created_) jpeg_destroy_decompress(&info_);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    // Reads the headers and chooses the output; false when libjpeg fails.
    bool readHeader(const std::uint8_t* data, std::size_t size) {
        if (setjmp(errors_.jump)) return false;
        jpeg_create_decompress(&info_);
        created_ = true;
        jpeg_mem_src(&info_, data, static_cast<unsigned long>(size));
        if (jpeg_read_header(&info_, TRUE) != JPEG_HEADER_OK) return false;
        switch (info_.jpeg_color_space) {
            case JCS_GRAYSCALE:
            case JCS_YCbCr:
            case JCS_RGB:
                info_.out_color_space = JCS_EXT_BGRA;
                break;
            case JCS_CMYK:
            case JCS_YCCK:
                info_.out_color_space = JCS_CMYK;
                break;
            default:
                return false;
        }
        return true;
    }

    bool start() {
        if (setjmp(errors_.jump)) return false;
        return jpeg_start_decompress(&info_) == TRUE;
    }

    // Top row first into `pixels`, bottom row first; `cmykRow` holds one row of 4-byte pixels
    // when the output is CMYK.
    bool readRows(std::uint8_t* pixels, std::uint8_t* cmykRow) {
        if (setjmp(errors_.jump)) return false;
        const std::size_t stride = 4 * std::size_t{info_.output_width};
        while (info_.output_scanline < info_.output_height) {
            std::uint8_t* target =
                pixels + (info_.output_height - 1 - info_.output_scanline) * stride;
            JSAMPROW row = cmykRow != nullptr ? cmykRow : target;
            if (jpeg_read_scanlines(&info_, &row, 1) != 1) return false;
            if (cmykRow != nullptr) invertedCmykToBgra(cmykRow, target, info_.output_width);
        }
        jpeg_finish_decompress(&info_);
        return !errors_.truncated;
    }

    JDIMENSION width() const { return info_.image_width; }
    JDIMENSION height() const { return info_.image_height; }
    bool cmyk() const { return info_.out_color_space == JCS_CMYK; }

  private:
    static void invertedCmykToBgra(const std::uint8_t* in, std::uint8_t* out, JDIMENSION count) {
        for (JDIMENSION i = 0; i < count; ++i, in += 4, out += 4) {
            const unsigned k = in[3];
            out[0] = static_cast<std::uint8_t>(k * in[2] / 255);
            out[1] = static_cast<std::uint8_t>(k * in[1] / 255);
            out[2] = static_cast<std::uint8_t>(k * in[0] / 255);
            out[3] = 255;
        }
    }

    jpeg_decompress_struct info_{};
    ErrorManager errors_{};
    bool created_ = false;
};

}  // namespace

bool LooksLikeJpeg(std::string_view bytes) {
    return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
           static_cast<unsigned char>(bytes[1]) == 0xD8 &&
           static_cast<unsigned char>(bytes[2]) == 0xFF;
}

TBitmap Decode(const std::uint8_t* data, std::size_t size) {
    Decompressor jpeg;
    if (!jpeg.readHeader(data, size)) invalid();
    const std::uint64_t width = jpeg.width();
    const std::uint64_t height = jpeg.height();
    if (width == 0 || height == 0 || 4 * width * height > kMaxDecodedBytes) invalid();
    if (!jpeg.start()) invalid();
    PixelBlock pixels = AllocatePixels(static_cast<int>(width), static_cast<int>(height));
    std::unique_ptr<std::uint8_t[]> cmykRow;
    if (jpeg.cmyk()) cmykRow = std::make_unique_for_overwrite<std::uint8_t[]>(4 * width);
    if (!jpeg.readRows(pixels.get(), cmykRow.get())) invalid();
    return TBitmap(static_cast<int>(width), static_cast<int>(height), pf32bit, std::move(pixels));
}

}  // namespace graphics::jpeg
