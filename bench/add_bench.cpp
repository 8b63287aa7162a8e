// Adding a 12-megapixel photograph as "AddPicture" does, against its parts done plainly.
//
//   time:   a JPEG of 4000 × 3000 pixels, made here as a photograph-like picture with detail at
//           every scale, added through the window's path: TWICImage decodes the file, a TBitmap
//           takes the picture, the Picture field gets its serial form, Post,
//           ApplyUpdatesNotingRejection(0), Close, Open; into a table that already holds 10
//           such pictures, on a server with its default options. Baseline, measured in the
//           same run: libjpeg-turbo decoding the same file to blue-green-red-alpha, plus one
//           plain loopback copy of the 48 MB serial form, plus one SQLite insert of a 48 MB
//           blob (WAL, synchronous=FULL). Target: at most 1.3 × the baseline.
//   memory: the client's peak resident memory during the add, above its size just before it.
//           Target: at most 4 × the 48 MB bitmap.
//
// Each add runs in a fresh client process, with the table open, as a user's window has it;
// the record it added is deleted again afterwards, outside the measured time, so that every
// round adds the eleventh picture.

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>  // which needs size_t and FILE declared before it
// clang-format on

#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/client_process.h"
#include "platform/graphics/bitmap.h"
#include "platform/graphics/picture_field.h"
#include "platform/graphics/wic_image.h"
#include "remote/apply_updates.h"
#include "remote/picture_client.h"
#include "remote/picture_table.h"
#include "support/huge_page_heap.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
constexpr std::size_t kBitmapBytes = std::size_t{4} * kWidth * kHeight;
constexpr std::size_t kSerialBytes = graphics::kSerialFormHeaderSize + kBitmapBytes;
constexpr int kStoredPictures = 10;
constexpr int kRounds = 5;

// Random values on a grid of `cell` pixels, blended bilinearly over the whole plane.
void addValueNoise(std::vector<float>& plane, int cell, float amplitude, std::mt19937& random) {
    const int columns = kWidth / cell + 2;
    const int rows = kHeight / cell + 2;
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    std::vector<float> grid(static_cast<std::size_t>(columns) * rows);
    for (float& v : grid) v = value(random);
    for (int y = 0; y < kHeight; ++y) {
        const int gy = y / cell;
        const float fy = static_cast<float>(y % cell) / static_cast<float>(cell);
        const float* top = &grid[static_cast<std::size_t>(gy) * columns];
        const float* bottom = top + columns;
        float* row = &plane[static_cast<std::size_t>(y) * kWidth];
        for (int x = 0; x < kWidth; ++x) {
            const int gx = x / cell;
            const float fx = static_cast<float>(x % cell) / static_cast<float>(cell);
            const float upper = top[gx] + (top[gx + 1] - top[gx]) * fx;
            const float lower = bottom[gx] + (bottom[gx + 1] - bottom[gx]) * fx;
            row[x] += upper + (lower - upper) * fy;
        }
    }
}

// A picture with what a camera's has: light and colour changing over large areas, objects
// with hard edges, and texture and noise in every pixel, objects included. A JPEG of it is as
// large and as slow to decode as a photograph's, which a smooth gradient's is not.
QImage photograph() {
    std::mt19937 random(2024);
    const std::size_t pixels = kBitmapBytes / 4;
    std::vector<std::vector<float>> light(3, std::vector<float>(pixels, 0.0f));
    for (auto& plane : light) {
        for (const auto& [cell, amplitude] : {std::pair{1000, 70.0f}, {250, 35.0f}, {60, 20.0f}})
            addValueNoise(plane, cell, amplitude, random);
    }
    QImage image(kWidth, kHeight, QImage::Format_RGB32);
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * kWidth + x;
            line[x] = qRgb(std::clamp(static_cast<int>(128 + light[0][i]), 0, 255),
                           std::clamp(static_cast<int>(128 + light[1][i]), 0, 255),
                           std::clamp(static_cast<int>(128 + light[2][i]), 0, 255));
        }
    }
    light.clear();

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    std::uniform_int_distribution<int> position(-200, 4000), size(40, 900), channel(0, 255);
    for (int i = 0; i < 80; ++i) {
        painter.setOpacity(0.35 + 0.5 * (i % 4) / 3.0);
        painter.setPen(QPen(QColor(channel(random), channel(random), channel(random)), 3));
        painter.setBrush(QColor(channel(random), channel(random), channel(random)));
        const QRect area(position(random), position(random) * 3 / 4, size(random), size(random));
        if (i % 2 == 0) {
            painter.drawEllipse(area);
        } else {
            painter.drawRect(area);
        }
    }
    painter.end();

    // Texture in light, at a few pixels' scale and finer, and grain in each colour.
    std::vector<float> texture(pixels, 0.0f);
    for (const auto& [cell, amplitude] : {std::pair{12, 14.0f}, {3, 12.0f}, {1, 8.0f}})
        addValueNoise(texture, cell, amplitude, random);
    std::uniform_int_distribution<int> grain(-8, 8);
    for (int y = 0; y < kHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < kWidth; ++x) {
            const int t = static_cast<int>(texture[static_cast<std::size_t>(y) * kWidth + x]);
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + t + grain(random), 0, 255),
                           std::clamp(qGreen(p) + t + grain(random), 0, 255),
                           std::clamp(qBlue(p) + t + grain(random), 0, 255));
        }
    }
    return image;
}

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// libjpeg-turbo, plainly: the file read, then decoded straight to blue-green-red-alpha rows,
// bottom row first, into a block of their own.
double plainJpegDecode(const std::string& path) {
    const auto start = bench::Clock::now();
    const std::string bytes = readWhole(path);
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.data()),
                 static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    const std::size_t stride = std::size_t{4} * info.output_width;
    auto pixels = std::make_unique_for_overwrite<unsigned char[]>(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.get() + stride * (info.output_height - 1 - info.output_scanline);
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    const double seconds = bench::secondsSince(start);
    if (stride * info.output_height != kBitmapBytes) throw std::runtime_error("wrong JPEG size");
    return seconds;
}

// The table gets its 10 pictures: the photograph's serial form, as an add would store it.
bench::ClientFigures fill(std::uint16_t port, const std::string& jpeg) {
    graphics::TWICImage twic;
    twic.LoadFromFile(jpeg);
    graphics::TBitmap bitmap;
    bitmap.Assign(twic);
    remote::PictureClient client(port);
    midas::TClientDataSet& table = client.Table();
    table.Open();
    for (int key = 1; key <= kStoredPictures; ++key) {
        table.Append();
        table.FieldByName("Primary_key").SetAsInteger(key);
        graphics::AssignBitmapToField(table.FieldByName("Picture"), bitmap);
        table.Post();
        remote::ApplyUpdatesReportingRejection(table, 0);
    }
    return {};
}

// What Button1Click does once the dialog has answered, with a table that is open; the
// seconds of its parts go to `parts`: decode, the field's content and Post, apply, reopen.
void addPicture(midas::TClientDataSet& ClientDataSet1, const std::string& fileName, double* parts) {
    auto start = bench::Clock::now();
    const auto lap = [&](int part) {
        parts[part] = bench::secondsSince(start);
        start = bench::Clock::now();
    };
    auto bmp = std::make_unique<graphics::TBitmap>();
    auto twic = std::make_unique<graphics::TWICImage>();
    twic->LoadFromFile(fileName);
    bmp->Assign(*twic);
    lap(0);
    ClientDataSet1.Append();
    ClientDataSet1.FieldByName("Primary_key").SetAsInteger(remote::NextPictureKey(ClientDataSet1));
    graphics::AssignBitmapToField(ClientDataSet1.FieldByName("Picture"), *bmp);
    ClientDataSet1.Post();
    bmp.reset();
    twic.reset();
    lap(1);
    const std::optional<std::string> rejection =
        remote::ApplyUpdatesNotingRejection(ClientDataSet1, 0);
    lap(2);
    ClientDataSet1.Close();
    ClientDataSet1.Open();
    remote::ReportRejection(rejection);
    lap(3);
}

bench::ClientFigures add(std::uint16_t port, const std::string& jpeg) {
    remote::PictureClient client(port);
    midas::TClientDataSet& table = client.Table();
    table.Open();
    if (table.RecordCount() != kStoredPictures) throw std::runtime_error("wrong record count");

    bench::ClientFigures figures;
    figures.idleBytes = static_cast<double>(bench::residentBytes());
    bench::resetPeakResident();
    const auto start = bench::Clock::now();
    addPicture(table, jpeg, figures.parts);
    figures.seconds = bench::secondsSince(start);
    figures.peakBytes = static_cast<double>(bench::peakResidentBytes());

    if (table.RecordCount() != kStoredPictures + 1) throw std::runtime_error("nothing was added");
    table.Last();
    if (table.FieldByName("Primary_key").AsInteger() != kStoredPictures + 1)
        throw std::runtime_error("the new record has the wrong key");
    if (dynamic_cast<midas::TBlobField&>(table.FieldByName("Picture")).BlobSize() !=
        static_cast<std::int64_t>(kSerialBytes))
        throw std::runtime_error("the stored picture has the wrong size");
    table.Delete();
    remote::ApplyUpdatesReportingRejection(table, 0);
    return figures;
}

bench::ClientFigures runTask(const std::vector<std::string>& args) {
    if (args.size() != 3) throw std::runtime_error("expected TASK PORT JPEG");
    const auto port = static_cast<std::uint16_t>(std::stoi(args[1]));
    if (args[0] == "fill") return fill(port, args[2]);
    if (args[0] == "add") return add(port, args[2]);
    throw std::runtime_error("unknown task " + args[0]);
}

}  // namespace

int main(int argc, char** argv) {
    // Ours as the programs run: tovimar, tovimar-cli and tovimar-server do the same.
    support::UseHugePageHeap(argv);
    if (const int code = bench::AnswerParent(argc, argv, runTask); code >= 0) return code;

    std::printf("load average at the start: %s\n", bench::loadAverage().c_str());
    tovimar::test::TempDir dir;
    const std::string jpeg = (dir / "photograph.jpg").string();
    {
        QImageWriter writer(QString::fromStdString(jpeg), "jpeg");
        writer.setQuality(90);
        if (!writer.write(photograph())) throw std::runtime_error("cannot write the JPEG");
    }
    const std::string jpegBytes = readWhole(jpeg);
    std::printf("a %d x %d JPEG of %s at quality 90; serial form %s\n", kWidth, kHeight,
                bench::mib(static_cast<double>(jpegBytes.size())).c_str(),
                bench::mib(static_cast<double>(kSerialBytes)).c_str());

    // The server as it starts without options, bar its port and its database's place.
    tovimar::test::ServerConfig config;
    config.args = {"--log-level", "info"};
    tovimar::test::ServerProcess server(config);
    const std::string port = std::to_string(server.port());
    bench::InFreshProcess({"fill", port, jpeg});

    bench::SqliteBlobTable sqlite(dir / "baseline.db");
    const std::string blob(kSerialBytes, '\x5a');

    // Rounds of ours and of the baseline take turns, so that a busy
    // spell of the machine falls on both alike.
    std::vector<double> adds, idles, peaks, decodes, copies, inserts;
    std::vector<std::vector<double>> parts(4);
    for (int round = 0; round < kRounds; ++round) {
        const bench::ClientFigures ours = bench::InFreshProcess({"add", port, jpeg});
        adds.push_back(ours.seconds);
        for (std::size_t part = 0; part < parts.size(); ++part)
            parts[part].push_back(ours.parts[part]);
        idles.push_back(ours.idleBytes);
        peaks.push_back(ours.peakBytes - ours.idleBytes);
        decodes.push_back(plainJpegDecode(jpeg));
        copies.push_back(bench::inForkedChild([] { return bench::plainSocketCopy(kSerialBytes); }));
        inserts.push_back(sqlite.insertSeconds(blob));
    }

    const double ours = bench::median(adds);
    const double decode = bench::median(decodes);
    const double copy = bench::median(copies);
    const double insert = bench::median(inserts);
    const double baseline = decode + copy + insert;
    const double aboveIdle = *std::max_element(peaks.begin(), peaks.end());
    const double memoryLimit = 4.0 * kBitmapBytes;
    std::printf(
        "AddPicture of that JPEG into a table of %d such pictures "
        "(median of %d, taking "
        "turns)\n",
        kStoredPictures, kRounds);
    std::printf("  ours                        %8.1f ms\n", ours * 1e3);
    const char* partNames[] = {"decode, TBitmap", "serial form in the field, Post",
                               "ApplyUpdatesNotingRejection", "Close, Open"};
    for (std::size_t part = 0; part < parts.size(); ++part)
        std::printf("    %-30s %8.1f ms\n", partNames[part], bench::median(parts[part]) * 1e3);
    std::printf("  libjpeg-turbo decode        %8.1f ms\n", decode * 1e3);
    std::printf("  plain socket copy of 48 MB  %8.1f ms\n", copy * 1e3);
    std::printf("  SQLite insert of 48 MB      %8.1f ms\n", insert * 1e3);
    std::printf("  baseline, the three         %8.1f ms\n", baseline * 1e3);
    std::printf("  ratio                       %8.2f    (target <= 1.3)\n", ours / baseline);
    std::printf("client memory\n");
    std::printf("  idle, table open            %s\n", bench::mib(bench::median(idles)).c_str());
    std::printf(
        "  peak above idle, largest    %s = %.2f x the bitmap (target "
        "<= 4)\n",
        bench::mib(aboveIdle).c_str(), aboveIdle / kBitmapBytes);
    std::printf("load average at the end: %s\n", bench::loadAverage().c_str());
    const bool met = ours <= 1.3 * baseline && aboveIdle <= memoryLimit;
    std::printf("%s\n", met ? "targets met" : "TARGETS MISSED");
    return met ? 0 : 2;
}
