/*
 * Writes a bitmap to an image file through Qt. The bitmap is first turned into a QImage with
 * straight colour, and the file's suffix chooses the writer. Writing goes through QSaveFile, so
 * the target is replaced only by commit, once the writer has succeeded. Every failure is turned
 * into an rtl exception whose message names the absolute path.
 */
#include "platform/graphics/image_file.h"

#include <QByteArray>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QSaveFile>

#include <cstring>
#include <filesystem>

#include "platform/rtl/exceptions.h"

namespace graphics {

namespace {

// Straight colour and alpha, top row first, as Qt's writers take them. On a little-endian
// machine Format_ARGB32 holds blue, green, red, alpha in memory, as our rows do.
QImage straightImageOf(const TBitmap& bitmap) {
    // Works on a local bitmap, so the caller's bitmap, which is taken const, is left as it was.
    TBitmap straight;
    straight.Assign(bitmap);
    straight.SetAlphaFormat(afIgnored);
    // Only pf32bit pictures carry alpha into the image; for the rest the fourth byte is ignored.
    const bool hasAlpha = straight.PixelFormat() == pf32bit;
    QImage image(straight.Width(), straight.Height(),
                 hasAlpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const auto rowBytes = static_cast<std::size_t>(straight.Width()) * 4;
    for (int y = 0; y < straight.Height(); ++y) {
        std::memcpy(image.scanLine(y), straight.ScanLine(y), rowBytes);
    }
    return image;
}

std::string cannotCreate(const std::string& fileName, const QString& reason) {
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(fileName, ec);
    // When the absolute path cannot be found, the name is used as given.
    if (ec) path = fileName;
    std::string text = reason.toStdString();
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) text.pop_back();
    return rtl::Format("Cannot create file \"%s\". %s", {path.lexically_normal().string(), text});
}

}  // namespace

void SaveToImageFile(const TBitmap& bitmap, const std::string& fileName) {
    const QString name = QString::fromStdString(fileName);
    const QByteArray format = QFileInfo(name).suffix().toLower().toLatin1();
    // The suffix is checked before any conversion or file work, so a bad name fails cheaply.
    if (!QImageWriter::supportedImageFormats().contains(format)) {
        throw rtl::EInvalidGraphic("Unknown picture file extension (." + format.toStdString() +
                                   ")");
    }
    if (bitmap.Empty()) throw rtl::EInvalidGraphic("Bitmap image is empty");
    const QImage image = straightImageOf(bitmap);

    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly)) {
        throw rtl::EFCreateError(cannotCreate(fileName, file.errorString()));
    }
    QImageWriter writer(&file, format);
    if (!writer.write(image)) {
        // Cancelling discards the temporary file, so the existing target is left untouched.
        file.cancelWriting();
        throw rtl::EFCreateError(cannotCreate(fileName, writer.errorString()));
    }
    if (!file.commit()) throw rtl::EFCreateError(cannotCreate(fileName, file.errorString()));
}

}  // namespace graphics
