#pragma once
// The BMP codec: writes the serial form of bitmap.h and reads the BMP files other programs
// write. All numbers are little-endian.
//
//   bmp          := file-header info-header [masks] [colour-table] ... pixel-data
//   file-header  := "BM" fileSize:u32 (not trusted) reserved:u32 pixelOffset:u32    14 bytes
//   info-header  := core-header | info
//   core-header  := 12:u32 W:u16 H:u16 planes:u16 bitCount:u16                        OS/2 1.x
//   info         := size:u32 W:i32 H:i32 planes:u16 bitCount:u16 compression:u32
//                   imageSize:u32 xPerMetre:i32 yPerMetre:i32 coloursUsed:u32
//                   coloursImportant:u32                                           40 bytes
//                   [red:u32 green:u32 blue:u32 masks]           size >= 52 (V2, V4, V5)
//                   [alpha:u32 mask]                             size >= 56 (V3, V4, V5)
//                   [colour space, end points, gamma, intent, profile: not used]
//                   size is 40, 52, 56, 64 (OS/2 2.x), 108 (V4) or 124 (V5)
//   masks        := red:u32 green:u32 blue:u32 [alpha:u32]    after a 40-byte info, for
//                   compression 3 (BI_BITFIELDS), alpha with 6 (BI_ALPHABITFIELDS)
//   colour-table := entry × n, entry := blue:u8 green:u8 red:u8 [0:u8 except after core]
//                   n = coloursUsed, or 2^bitCount when 0; only for bitCount <= 8
//   pixel-data   := at pixelOffset. compression 0, 3, 6: |H| rows, bottom row first when
//                   H > 0, top row first when H < 0, each row W pixels of bitCount bits,
//                   padded to 4 bytes. compression 1 (RLE8) and 2 (RLE4), H > 0 only:
//     rle        := (count:u8 > 0, value:u8)          count pixels of value (RLE4: its two
//                                                     nibbles in turn)
//                 | 0 0 | 0 1 | 0 2 dx:u8 dy:u8       end of row, of picture; skip ahead
//                 | 0 n:u8 (n >= 3) value × n         n pixels as they are (RLE4: nibbles),
//                                                     padded to an even number of bytes
//
// What is read: planes 1; bitCount 1, 4, 8 with a colour table, 16 (5-5-5, or masks), 24,
// 32 (alpha byte as stored, or masks); compression 0, 1, 2, 3, 6 as above. A colour-table
// index past the table gives opaque black; pixels an RLE stream leaves unset get table entry
// 0. Masks must be runs of bits that do not overlap; a channel is scaled to 8 bits, a colour
// channel whose mask is 0 is 0, and a picture without an alpha mask is opaque.
//
// Every size and offset is checked against the bytes present before anything is allocated:
// rows must lie within the file (the last row's padding may be missing), and an RLE stream
// may claim no more than 128 pixels for each of its bytes (a run gives at most 255 for two).
// Everything else fails with rtl::EInvalidGraphic "Bitmap image is not valid".

#include <cstdint>

#include "platform/graphics/bitmap.h"
#include "wire/shared_bytes.h"

namespace graphics::bmp {

inline constexpr const char* kInvalidBitmap = "Bitmap image is not valid";

// The picture of a BMP file of at least 14 bytes; AlphaFormat afIgnored. An uncompressed
// 32-bit picture stored bottom row first shares `file`'s bytes.
TBitmap Decode(const wire::SharedBytes& file);

// The serial form of `bitmap` into `out` (bitmap.SerialFormSize() bytes); `unpremultiply`
// turns premultiplied colour back into straight colour.
void WriteSerialForm(const TBitmap& bitmap, bool unpremultiply, std::uint8_t* out);

}  // namespace graphics::bmp
