// BMP files as a picture field or an image file hands them to the BMP reader. A picture it
// accepts, written in the serial form and read back, must come back pixel for pixel.

#include <cstring>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/bmp_codec.h"
#include "platform/rtl/exceptions.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    graphics::TBitmap bitmap;
    try {
        bitmap = graphics::bmp::Decode(tovimar::fuzz::bytesOf(data, size));
    } catch (const rtl::EInvalidGraphic&) {
        return 0;
    }
    std::vector<std::uint8_t> serial(bitmap.SerialFormSize());
    graphics::bmp::WriteSerialForm(bitmap, false, serial.data());
    const graphics::TBitmap back = graphics::bmp::Decode(wire::SharedBytes::copyOf(
        std::string_view(reinterpret_cast<const char*>(serial.data()), serial.size())));
    if (back.Width() != bitmap.Width() || back.Height() != bitmap.Height()) {
        tovimar::fuzz::fail("the serial form changed the picture's size");
    }
    const std::size_t pixelBytes =
        4 * static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bitmap.Height());
    if (pixelBytes != 0 && std::memcmp(back.Pixels(), bitmap.Pixels(), pixelBytes) != 0) {
        tovimar::fuzz::fail("the serial form changed the picture's pixels");
    }
    return 0;
}
