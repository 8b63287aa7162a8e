#pragma once
// A thumbnail of a picture field's content, as a tooltip shows it: the picture scaled to fit
// kThumbnailSize (never enlarged), its alpha blended over the background the tooltip has, and
// a caption "W × H · size".
//
// The content is read as the show command reads the field (a graphic header recognised by
// content is skipped; then the bitmap's serial form). Content that is no readable bitmap gives
// no image and, in `error`, the text the default exception handler would show for it.
//
// Threading: pure; any thread. Decoding a large picture takes long: keep it off the GUI thread.

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

#include "wire/shared_bytes.h"

namespace window {

inline constexpr QSize kThumbnailSize{160, 160};

struct Thumbnail {
    QImage image;  // Format_RGB32; null when the content could not be read
    QString caption;
    QString error;
    // TooltipHtml of the above, made where the thumbnail was made.
    QString html;
    // What the thumbnail holds in memory, for a cache's bound.
    std::size_t Bytes() const;
};

Thumbnail MakeThumbnail(const wire::SharedBytes& content, QColor background);

// The tooltip's rich text: the image above its caption, or the error alone. The image travels
// inside as a PNG stored without compression: quick to write here and to read where it is shown.
QString TooltipHtml(const Thumbnail& thumbnail);

}  // namespace window
