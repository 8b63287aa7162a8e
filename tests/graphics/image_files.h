#pragma once
// Image files made in tests: written with Qt's image writers, with libjpeg for CMYK (which Qt
// cannot write), or put together byte by byte for what no writer here makes (a GIF of two
// frames, a TIFF of two pages, a JPEG with an orientation tag).

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "wire/coding.h"

namespace tovimar::test {

inline std::string encoded(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer device(&bytes);
    device.open(QIODevice::WriteOnly);
    QImageWriter writer(&device, format);
    writer.setQuality(quality);
    if (!writer.write(image)) {
        throw std::runtime_error("cannot write " + std::string(format) + ": " +
                                 writer.errorString().toStdString());
    }
    return bytes.toStdString();
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A picture of `width` × `height` with colour that changes from pixel to pixel.
inline QImage gradient(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x * 255 / width, y * 255 / height, (x * y) & 0xFF));
    return image;
}

// An opaque picture whose left half is `left` and right half `right`.
inline QImage halves(int width, int height, QColor left, QColor right) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixelColor(x, y, x < width / 2 ? left : right);
    return image;
}

// `jpeg` with an Exif segment saying the picture is to be turned by `orientation` (6: a
// quarter turn clockwise), right after its start-of-image marker.
inline std::string withOrientation(const std::string& jpeg, std::uint16_t orientation) {
    std::string exif = "Exif";
    exif.append(2, '\0');
    // A big-endian TIFF header and one directory of one entry: Orientation, SHORT, 1.
    const unsigned char tiff[] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0,
                                  3,   0,   0, 0,  1, 0, 0, 0, 0, 0, 0,    0,    0};
    exif.append(reinterpret_cast<const char*>(tiff), sizeof tiff);
    wire::putBigEndian<2>(exif.data() + 6 + 18, orientation);
    std::string segment = "\xFF\xE1  ";
    wire::putBigEndian<2>(segment.data() + 2, 2 + exif.size());
    return jpeg.substr(0, 2) + segment + exif + jpeg.substr(2);
}

// A JPEG of inverted CMYK, as Adobe's programs write it, every pixel (c, m, y, k).
inline std::string cmykJpeg(int width, int height, std::uint8_t c, std::uint8_t m, std::uint8_t y,
                            std::uint8_t k) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row(4 * static_cast<std::size_t>(width));
    for (int x = 0; x < width; ++x) {
        row[4 * x] = c;
        row[4 * x + 1] = m;
        row[4 * x + 2] = y;
        row[4 * x + 3] = k;
    }
    while (info.next_scanline < info.image_height) {
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return bytes;
}

// A GIF of two frames of 4 × 2 pixels, the first all colour index 1 (red), the second all 2
// (blue); colour 0 is black, 3 white.
inline std::string twoFrameGif() {
    std::string gif = "GIF89a";
    auto u16 = [&gif](unsigned v) {
        gif.push_back(static_cast<char>(v & 0xFF));
        gif.push_back(static_cast<char>(v >> 8));
    };
    u16(4);
    u16(2);
    gif += {'\x81', '\0', '\0'};  // a global table of 4 colours
    gif += std::string("\0\0\0\xFF\0\0\0\0\xFF\xFF\xFF\xFF", 12);
    auto frame = [&](unsigned index) {
        gif += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);  // 0.1 s, no transparency
        gif.push_back('\x2C');
        u16(0);
        u16(0);
        u16(4);
        u16(2);
        gif.push_back('\0');
        gif.push_back('\x02');  // LZW minimum code size
        // 3-bit codes, a clear code (4) before every two pixels so that the code size never
        // grows, then the end code (5); packed from the least significant bit.
        std::vector<unsigned> codes;
        for (int pixel = 0; pixel < 8; pixel += 2) codes.insert(codes.end(), {4, index, index});
        codes.push_back(5);
        std::string data;
        unsigned bits = 0, count = 0;
        for (unsigned code : codes) {
            bits |= code << count;
            count += 3;
            while (count >= 8) {
                data.push_back(static_cast<char>(bits & 0xFF));
                bits >>= 8;
                count -= 8;
            }
        }
        if (count > 0) data.push_back(static_cast<char>(bits));
        gif.push_back(static_cast<char>(data.size()));
        gif += data;
        gif.push_back('\0');
    };
    frame(1);
    frame(2);
    gif.push_back('\x3B');
    return gif;
}

// A TIFF of two uncompressed grey pages: 2 × 1 pixels of grey 10, then 3 × 3 of grey 200.
inline std::string twoPageTiff() {
    struct Page {
        unsigned width, height;
        char grey;
    };
    const Page pages[] = {{2, 1, 10}, {3, 3, static_cast<char>(200)}};
    std::string tiff("II*\0\0\0\0\0", 8);
    std::vector<std::uint32_t> stripOffsets;
    for (const Page& p : pages) {
        stripOffsets.push_back(static_cast<std::uint32_t>(tiff.size()));
        tiff.append(p.width * p.height, p.grey);
        if (tiff.size() % 2) tiff.push_back('\0');
    }
    std::size_t link = 4;  // where the offset of the next directory goes
    for (std::size_t i = 0; i < 2; ++i) {
        const Page& p = pages[i];
        wire::putLittle32(tiff.data() + link, static_cast<std::uint32_t>(tiff.size()));
        const std::uint32_t entries[][4] = {
            {256, 3, 1, p.width}, {257, 3, 1, p.height}, {258, 3, 1, 8},
            {259, 3, 1, 1},       {262, 3, 1, 1},        {273, 4, 1, stripOffsets[i]},
            {277, 3, 1, 1},       {278, 3, 1, p.height}, {279, 4, 1, p.width * p.height},
        };
        std::string ifd(2 + 12 * std::size(entries) + 4, '\0');
        wire::putLittle16(ifd.data(), static_cast<std::uint16_t>(std::size(entries)));
        for (std::size_t e = 0; e < std::size(entries); ++e) {
            char* at = ifd.data() + 2 + 12 * e;
            wire::putLittle16(at, static_cast<std::uint16_t>(entries[e][0]));
            wire::putLittle16(at + 2, static_cast<std::uint16_t>(entries[e][1]));
            wire::putLittle32(at + 4, entries[e][2]);
            if (entries[e][1] == 3) {
                wire::putLittle16(at + 8, static_cast<std::uint16_t>(entries[e][3]));
            } else {
                wire::putLittle32(at + 8, entries[e][3]);
            }
        }
        link = tiff.size() + ifd.size() - 4;
        tiff += ifd;
    }
    return tiff;
}

}  // namespace tovimar::test
