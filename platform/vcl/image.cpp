#include "platform/vcl/image.h"

#include <QPainter>

namespace vcl {

TImage::TImage(QWidget* parent, std::string name) : QWidget(parent), TControl(std::move(name)) {
    setObjectName(QString::fromStdString(Name));
}

void TImage::SetPicture(QImage picture) {
    picture_ = std::move(picture);
    update();
}

QRect TImage::destination() const {
    QSize size = picture_.size();
    if (Stretch || (Proportional && (size.width() > width() || size.height() > height()))) {
        size = Proportional ? size.scaled(this->size(), Qt::KeepAspectRatio) : this->size();
    }
    QRect r(QPoint(0, 0), size);
    if (Center) r.moveCenter(rect().center());
    return r;
}

void TImage::paintEvent(QPaintEvent* /*event*/) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.drawImage(destination(), picture_);
}

}  // namespace vcl
