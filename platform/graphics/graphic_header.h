#pragma once
// TGraphicHeader: the 8 bytes that a field of kind graphic puts before a picture's serial form.
//
//   graphic-content := header picture
//   header          := Count:u16 (1) HType:u16 (0x0100) Size:u32 (bytes of picture)
//                      little-endian: 01 00 00 01, then Size
//
// On reading, the header is recognised by content alone, whatever the field's kind: the first
// 8 bytes are one only when Count is 1, HType is 0x0100 and Size is exactly what follows them.
// A serial form never looks like one: it begins with "BM".
//
// Threading: pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace graphics {

struct TGraphicHeader {
    std::uint16_t Count = 1;
    std::uint16_t HType = 0x0100;
    std::uint32_t Size = 0;
};

inline constexpr std::size_t kGraphicHeaderSize = 8;

// The header for a picture of `pictureSize` bytes into `out` (8 bytes). A picture of 4 GiB or
// more cannot be described and fails with rtl::EInvalidGraphic.
void WriteGraphicHeader(std::size_t pictureSize, std::uint8_t* out);

// Whether `content` begins with a header that describes the rest of it exactly.
bool StartsWithGraphicHeader(std::string_view content);

// The picture within `content`: past a header when there is one, else all of it.
std::string_view PictureOf(std::string_view content);

}  // namespace graphics
