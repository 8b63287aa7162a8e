// The picture pipeline on a 12-megapixel picture (4000 × 3000), against Qt on the same bytes.
//
//   show: the show command's work on a picture held in the Picture field: read the field,
//         parse the BMP, premultiply, scale into the picture box's 465 × 369 pixels; against
//         Qt decoding the same BMP bytes into a QImage (no scaling). Reported, no target.
//   load: a JPEG of that picture to a premultiplied bitmap (TWICImage, libjpeg-turbo straight
//         to blue-green-red-alpha); against Qt's reader and its conversion to 32-bit ARGB.
// Each for an opaque photograph-like picture; the show also for one with alpha everywhere.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/photograph.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/picture_field.h"
#include "platform/graphics/stretch_draw.h"
#include "platform/graphics/wic_image.h"
#include "platform/midas/client_dataset.h"
#include "wire/packet.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr int kRounds = 9;
const QSize kBox(465, 369);
const QColor kBackground(0xF0, 0xF0, 0xF0);

struct Pair {
    double ours, qt;
};

// Rounds of ours and of Qt take turns, so that a busy spell of the machine falls on both alike.
Pair alternate(const std::function<void()>& ours, const std::function<void()>& qt) {
    std::vector<double> a, b;
    for (int round = 0; round < kRounds; ++round) {
        auto start = bench::Clock::now();
        ours();
        a.push_back(bench::secondsSince(start));
        start = bench::Clock::now();
        qt();
        b.push_back(bench::secondsSince(start));
    }
    return {bench::median(a), bench::median(b)};
}

void report(const char* name, const char* oursName, const char* qtName, const Pair& p) {
    std::printf("%s\n", name);
    std::printf("  %-34s %7.1f ms\n", oursName, p.ours * 1e3);
    std::printf("  %-34s %7.1f ms\n", qtName, p.qt * 1e3);
    std::printf("  %-34s %7.2f\n", "ours / Qt", p.ours / p.qt);
}

Pair show(const graphics::TBitmap& stored) {
    const wire::SharedBytes bmp = bench::SerialFormOf(stored);
    wire::DataPacket packet;
    packet.fields = {{"Primary_key", wire::FieldKind::Integer, true, false, true, 0},
                     {"Picture", wire::FieldKind::Blob, false, false, false, 0}};
    packet.rows.push_back({wire::Value::int32(1), wire::Value::bytes(bmp)});
    midas::TClientDataSet dataSet("ClientDataSet1");
    dataSet.SetData(wire::encodePacket(packet));
    const midas::TField& field = dataSet.FieldByName("Picture");
    QImage shown, decoded;
    const Pair p = alternate(
        [&] {
            graphics::TBitmap bitmap;
            graphics::AssignFieldToBitmap(bitmap, field);
            bitmap.SetAlphaFormat(graphics::afDefined);
            shown = graphics::StretchDraw(bitmap, kBox, kBackground);
        },
        [&] {
            decoded = QImage();
            decoded.loadFromData(reinterpret_cast<const uchar*>(bmp.data()),
                                 static_cast<int>(bmp.size()), "BMP");
        });
    if (shown.size() != kBox || decoded.size() != QSize(kWidth, kHeight))
        std::printf("(a side came back without its picture)\n");
    return p;
}

Pair load(const graphics::TBitmap& stored) {
    QImage image(stored.Pixels(), kWidth, kHeight, QImage::Format_ARGB32);
    QByteArray jpeg;
    QBuffer device(&jpeg);
    device.open(QIODevice::WriteOnly);
    QImageWriter writer(&device, "jpeg");
    writer.setQuality(90);
    writer.write(image.mirrored());
    const wire::SharedBytes bytes = wire::SharedBytes::copyOf(jpeg.toStdString());
    int width = 0;
    QImage decoded;
    const Pair p = alternate(
        [&] {
            graphics::TWICImage twic;
            twic.LoadFromBytes(bytes);
            width = twic.Bitmap().Width();
        },
        [&] {
            decoded = QImage::fromData(jpeg, "JPEG");
            decoded.convertTo(QImage::Format_ARGB32);
        });
    if (width != kWidth || decoded.width() != kWidth)
        std::printf("(a side came back without its picture)\n");
    std::printf("JPEG of %s at quality 90\n", bench::mib(static_cast<double>(jpeg.size())).c_str());
    return p;
}

}  // namespace

int main() {
    std::printf("a %d x %d picture (%s of pixels), median of %d rounds taking turns\n", kWidth,
                kHeight, bench::mib(4.0 * kWidth * kHeight).c_str(), kRounds);
    const graphics::TBitmap opaque =
        bench::Photograph(kWidth, kHeight, [](int, int) { return std::uint8_t{255}; });
    const graphics::TBitmap translucent = bench::Photograph(kWidth, kHeight, [](int x, int y) {
        return static_cast<std::uint8_t>((x * 7 + y * 3) & 0xFF);
    });
    report("show, opaque", "field -> parse -> premultiply -> box", "Qt decodes the BMP",
           show(opaque));
    report("show, alpha everywhere", "field -> parse -> premultiply -> box", "Qt decodes the BMP",
           show(translucent));
    report("load, opaque", "TWICImage, JPEG -> premultiplied", "Qt decodes, converts to ARGB32",
           load(opaque));
    return 0;
}
