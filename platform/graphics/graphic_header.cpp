/*
 * Builds and recognises the 8-byte prefix that graphic fields place before a picture.
 * WriteGraphicHeader fills in the default Count and HType with the picture's length.
 * StartsWithGraphicHeader accepts a prefix only when both constants match and Size equals the
 * bytes that follow. PictureOf uses that test to strip the prefix.
 */
#include "platform/graphics/graphic_header.h"

#include <limits>

#include "platform/rtl/exceptions.h"
#include "wire/coding.h"

namespace graphics {

void WriteGraphicHeader(std::size_t pictureSize, std::uint8_t* out) {
    // Size is a 32-bit field, so longer pictures are refused rather than truncated.
    if (pictureSize > std::numeric_limits<std::uint32_t>::max()) {
        throw rtl::EInvalidGraphic("The picture is too large for a graphic field");
    }
    const TGraphicHeader header{.Size = static_cast<std::uint32_t>(pictureSize)};
    wire::putLittle16(out, header.Count);
    wire::putLittle16(out + 2, header.HType);
    wire::putLittle32(out + 4, header.Size);
}

bool StartsWithGraphicHeader(std::string_view content) {
    if (content.size() < kGraphicHeaderSize) return false;
    const TGraphicHeader expected;
    return wire::getLittle16(content.data()) == expected.Count &&
           wire::getLittle16(content.data() + 2) == expected.HType &&
           wire::getLittle32(content.data() + 4) == content.size() - kGraphicHeaderSize;
}

std::string_view PictureOf(std::string_view content) {
    return StartsWithGraphicHeader(content) ? content.substr(kGraphicHeaderSize) : content;
}

}  // namespace graphics
