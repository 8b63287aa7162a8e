/*
 * Turns encoded image bytes into a 32-bit TBitmap held by TWICImage. A file is read whole into
 * shared bytes. The first bytes of the content choose the BMP decoder, the JPEG decoder or Qt's
 * readers. Failures of the BMP and Qt paths surface as EInvalidGraphic with kInvalidImage. Each
 * load empties frame_ before decoding, so an error leaves the image empty. The Qt path stores rows
 * bottom-up in the pixel block, and Bitmap() sets the frame's alpha format on every call.
 */
#include "platform/graphics/wic_image.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/graphics/bmp_codec.h"
#include "platform/graphics/jpeg_decoder.h"
#include "platform/rtl/exceptions.h"

namespace graphics {

namespace {

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN,
              "QImage::Format_ARGB32 is blue-green-red-alpha in memory only on little-endian "
              "machines");

[[noreturn]] void invalidImage() {
    throw rtl::EInvalidGraphic(kInvalidImage);
}

// Closes the descriptor when its scope ends, including when `fail` throws; a negative value from a
// failed open is never closed.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

wire::SharedBytes readWholeFile(const std::string& fileName) {
    auto fail = [&fileName](int error) {
        throw rtl::EFOpenError(CannotOpenFileMessage(fileName, error));
    };
    const FileDescriptor file(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) fail(errno);
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) fail(errno);
    // Opening a directory read-only can succeed, so a directory is refused here with the directory
    // error number.
    if (S_ISDIR(status.st_mode)) fail(EISDIR);
    const auto size = static_cast<std::size_t>(status.st_size);
    // An empty file gives empty bytes, which LoadFromBytes then rejects as an invalid image.
    if (size == 0) return {};
    std::shared_ptr<char[]> buffer = wire::SharedBytes::allocate(size);
    std::size_t filled = 0;
    while (filled < size) {
        const ssize_t got = ::read(file.get(), buffer.get() + filled, size - filled);
        // A read interrupted by a signal is retried.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) fail(errno);
        if (got == 0) break;  // it shrank while we read; what is there is the file
        filled += static_cast<std::size_t>(got);
    }
    const char* data = buffer.get();
    // Only `filled` bytes are handed out, which is fewer than the recorded size when the file
    // shrank; the shared buffer keeps them alive.
    return wire::SharedBytes(std::move(buffer), data, filled);
}

// Qt's readers refuse pictures above their allocation limit, 256 MiB unless told otherwise.
void setQtAllocationLimit() {
    static const bool once = [] {
        // The limit is given in MiB: 2^30 >> 20 = 1024. The static initialiser sets it once per
        // process.
        QImageReader::setAllocationLimit(static_cast<int>(kMaxDecodedBytes >> 20));
        return true;
    }();
    (void)once;
}

TBitmap decodeWithQt(const wire::SharedBytes& bytes) {
    setQtAllocationLimit();
    const QByteArray data =
        QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QBuffer device;
    device.setData(data);
    if (!device.open(QIODevice::ReadOnly)) invalidImage();
    // No file name: the format is found from the content alone.
    QImageReader reader(&device);
    reader.setAutoTransform(false);
    QImage image;
    if (!reader.read(&image) || image.isNull()) invalidImage();
    // Straight alpha, in blue, green, red, alpha byte order on the little-endian machines the
    // static_assert requires.
    image.convertTo(QImage::Format_ARGB32);
    if (image.isNull()) invalidImage();
    const int width = image.width();
    const int height = image.height();
    const auto rowBytes = static_cast<std::size_t>(4 * std::size_t(width));
    PixelBlock pixels = AllocatePixels(width, height);
    for (int y = 0; y < height; ++y) {
        // Qt's top row goes to the block's last row. With a height of 3, image row 0 lands at
        // offset 2·rowBytes.
        std::memcpy(pixels.get() + static_cast<std::size_t>(height - 1 - y) * rowBytes,
                    image.constScanLine(y), rowBytes);
    }
    return TBitmap(width, height, pf32bit, std::move(pixels));
}

// A 32-bit BMP whose alpha bytes are all 0 was written by a program that does not use them.
void makeOpaqueWhenAlphaIsUnused(TBitmap& bitmap) {
    const std::uint8_t* pixels = bitmap.Pixels();
    const std::size_t count =
        static_cast<std::size_t>(bitmap.Width()) * static_cast<std::size_t>(bitmap.Height());
    for (std::size_t i = 0; i < count; ++i) {
        // A single nonzero alpha means the alpha is used, and the bitmap is left as decoded.
        if (pixels[4 * i + 3] != 0) return;
    }
    std::uint8_t* out = bitmap.ScanLine(bitmap.Height() - 1);  // the block's first row
    for (std::size_t i = 0; i < count; ++i) out[4 * i + 3] = 255;
}

TBitmap decodeBmp(const wire::SharedBytes& bytes) {
    TBitmap bitmap;
    try {
        bitmap = bmp::Decode(bytes);
    } catch (const rtl::EInvalidGraphic&) {
        // Decoder errors are rethrown with the common "Invalid image" message.
        invalidImage();
    }
    if (bitmap.Empty()) invalidImage();
    if (bitmap.PixelFormat() == pf32bit) makeOpaqueWhenAlphaIsUnused(bitmap);
    // Every BMP depth ends as pf32bit, so all three paths give the same layout.
    bitmap.SetPixelFormat(pf32bit);
    return bitmap;
}

std::string withoutTrailingBlanksAndFullStops(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return text;
}

}  // namespace

std::string CannotOpenFileMessage(const std::string& fileName, int error) {
    std::string path = fileName;
    // An empty name, or one that cannot be made absolute, is shown as given.
    if (!fileName.empty()) {
        std::error_code ec;
        const std::filesystem::path absolute = std::filesystem::absolute(fileName, ec);
        if (!ec) path = absolute.lexically_normal().string();
    }
    // Trailing blanks and full stops are removed from the system's description before it ends the
    // message.
    const std::string reason = withoutTrailingBlanksAndFullStops(
        std::error_code(error, std::generic_category()).message());
    return rtl::Format("Cannot open file \"%s\". %s", {path, reason});
}

void TWICImage::LoadFromFile(const std::string& fileName) {
    // The frame is emptied before the file is opened, so an open or read error also leaves the
    // image empty.
    frame_ = TBitmap();
    LoadFromBytes(readWholeFile(fileName));
}

void TWICImage::LoadFromStream(rtl::TStream& stream) {
    LoadFromBytes(wire::SharedBytes::adopt(stream.ReadRemaining()));
}

void TWICImage::LoadFromBytes(const wire::SharedBytes& bytes) {
    frame_ = TBitmap();
    if (bytes.empty()) invalidImage();
    const std::string_view content = bytes.view();
    // The format is chosen only from the content: "BM" marks a BMP, then the JPEG test is tried,
    // and anything else goes to Qt.
    if (content.starts_with("BM")) {
        frame_ = decodeBmp(bytes);
    } else if (jpeg::LooksLikeJpeg(content)) {
        frame_ = jpeg::Decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    } else {
        frame_ = decodeWithQt(bytes);
    }
}

const TBitmap& TWICImage::Bitmap() const {
    // frame_ is mutable so this const accessor can set its alpha format in place; every call sets
    // it again.
    frame_.SetAlphaFormat(afDefined);
    return frame_;
}

}  // namespace graphics
