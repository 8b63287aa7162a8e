/*
 * Paints the picture into the rectangle destination() computes, keeping the rendered image in
 * shown_ until the target size or the background colour changes; SetPicture drops that cache.
 */
#include "platform/vcl/image.h"

#include <QPainter>

#include "platform/graphics/stretch_draw.h"

namespace vcl {

TImage::TImage(QWidget* parent, std::string name) : QWidget(parent), TControl(std::move(name)) {
    setObjectName(QString::fromStdString(Name));
}

void TImage::SetPicture(const graphics::TBitmap& picture) {
    picture_ = picture;
    shown_ = QImage();
    update();
}

QRect TImage::destination() const {
    QSize size(picture_.Width(), picture_.Height());
    // Scales when Stretch is on, or when Proportional is on and the picture overflows the box;
    // e.g. 200x100 in a 100x100 box becomes 100x50.
    if (Stretch || (Proportional && (size.width() > width() || size.height() > height()))) {
        size = Proportional ? size.scaled(this->size(), Qt::KeepAspectRatio) : this->size();
    }
    QRect r(QPoint(0, 0), size);
    if (Center) r.moveCenter(rect().center());
    return r;
}

void TImage::paintEvent(QPaintEvent* /*event*/) {
    if (picture_.Empty()) return;
    const QRect target = destination();
    const QColor background = palette().color(QPalette::Window);
    // A changed background re-renders too, since blended pixels depend on it.
    if (shown_.size() != target.size() || shownOver_ != background) {
        shown_ = graphics::StretchDraw(picture_, target.size(), background);
        shownOver_ = background;
    }
    if (shown_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(target.topLeft(), shown_);
}

}  // namespace vcl
