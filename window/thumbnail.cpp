/*
 * Turns a picture blob into a tooltip thumbnail. readBitmap parses the bytes, and scaledOver
 * shrinks the pixels and flattens their alpha over a background. MakeThumbnail adds a size caption
 * or, on any exception, the error message instead. TooltipHtml then embeds the image as a PNG data
 * URI, and Bytes reports what a cache charges for the whole.
 */
#include "window/thumbnail.h"

#include <QBuffer>
#include <QPainter>

#include <exception>

#include "platform/graphics/bitmap.h"
#include "platform/graphics/graphic_header.h"
#include "platform/vcl/application.h"
#include "remote/transfer_meter.h"

namespace window {

namespace {

graphics::TBitmap readBitmap(const wire::SharedBytes& content) {
    graphics::TBitmap bitmap;
    // A leading graphic header is sliced off, so the bitmap loader sees only the serial form
    // behind it; content without one is loaded as it is.
    if (graphics::StartsWithGraphicHeader(content.view())) {
        bitmap.LoadFromBytes(content.slice(graphics::kGraphicHeaderSize,
                                           content.size() - graphics::kGraphicHeaderSize));
    } else {
        bitmap.LoadFromBytes(content);
    }
    return bitmap;
}

QImage scaledOver(const graphics::TBitmap& bitmap, QColor background) {
    // The bitmap's rows lie bottom row first: seen through QImage the picture is upside down
    // until the small copy is turned over, which costs nothing worth counting.
    const bool alpha = bitmap.PixelFormat() == graphics::pf32bit;
    // Wraps the bitmap's pixels without copying, each row Width × 4 bytes; only the scaled copy
    // outlives this function.
    const QImage upsideDown(bitmap.Pixels(), bitmap.Width(), bitmap.Height(), bitmap.Width() * 4,
                            alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // Never enlarged: a 100×50 bitmap keeps its size, while a 640×320 one becomes 160×80.
    const QSize size =
        bitmap.Width() <= kThumbnailSize.width() && bitmap.Height() <= kThumbnailSize.height()
            ? upsideDown.size()
            : upsideDown.size().scaled(kThumbnailSize, Qt::KeepAspectRatio);
    const QImage small =
        upsideDown.scaled(size.expandedTo({1, 1}), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
            .mirrored(false, true);
    // Drawing the copy over a filled RGB32 image blends ARGB alpha into the tooltip background; an
    // RGB32 source simply covers it.
    QImage shown(small.size(), QImage::Format_RGB32);
    shown.fill(background);
    QPainter painter(&shown);
    painter.drawImage(0, 0, small);
    return shown;
}

}  // namespace

std::size_t Thumbnail::Bytes() const {
    // The image bytes plus the text as UTF-16. The text includes html, which holds a base64 copy
    // of the image.
    return static_cast<std::size_t>(image.sizeInBytes()) +
           static_cast<std::size_t>(caption.size() + error.size() + html.size()) * sizeof(QChar);
}

Thumbnail MakeThumbnail(const wire::SharedBytes& content, QColor background) {
    Thumbnail thumbnail;
    try {
        const graphics::TBitmap bitmap = readBitmap(content);
        // An empty bitmap becomes an exception, so it ends in error like any unreadable content.
        if (bitmap.Empty()) throw rtl::EInvalidGraphic("Bitmap image is empty");
        thumbnail.image = scaledOver(bitmap, background);
        thumbnail.caption =
            QStringLiteral("%1 × %2 · %3")
                .arg(bitmap.Width())
                .arg(bitmap.Height())
                .arg(QString::fromStdString(remote::FormatByteCount(content.size())));
    } catch (const std::exception& e) {
        thumbnail.image = QImage();
        thumbnail.error = QString::fromStdString(vcl::ExceptionMessage(e));
    }
    thumbnail.html = TooltipHtml(thumbnail);
    return thumbnail;
}

QString TooltipHtml(const Thumbnail& thumbnail) {
    // Escaped, so an error text containing < or & shows as written.
    if (thumbnail.image.isNull()) return thumbnail.error.toHtmlEscaped();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    thumbnail.image.save(&buffer, "PNG", 100);
    return QStringLiteral(
               "<div align=\"center\"><img src=\"data:image/png;base64,%1\"><br>%2</div>")
        .arg(QString::fromLatin1(png.toBase64()), thumbnail.caption.toHtmlEscaped());
}

}  // namespace window
