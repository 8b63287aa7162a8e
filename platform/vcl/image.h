#pragma once
// TImage: a picture box. It keeps its own copy of the picture it is given, sharing the pixels.
// While its picture is empty it draws nothing and the form shows through; with Stretch on the
// picture fills the whole box without keeping its proportions, rows and columns repeated or
// dropped, never smoothed. A pf32bit picture whose AlphaFormat is afDefined or
// afPremultiplied is blended pixel by pixel over the colour behind the box, the form's
// background; any other is drawn opaque. It draws no border.
//
// Threading: the GUI thread only.

#include <QColor>
#include <QImage>
#include <QWidget>

#include <string>

#include "platform/graphics/bitmap.h"
#include "platform/vcl/control.h"

namespace vcl {

class TImage : public QWidget, public TControl {
    Q_OBJECT

  public:
    TImage(QWidget* parent, std::string name);

    QWidget& Widget() override { return *this; }

    bool Stretch = false;
    bool Proportional = false;
    bool Center = false;
    bool Transparent = false;
    bool AutoSize = false;

    const graphics::TBitmap& Picture() const { return picture_; }
    // Both repaint the box.
    void SetPicture(const graphics::TBitmap& picture);
    void ClearPicture() { SetPicture(graphics::TBitmap()); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect destination() const;

    graphics::TBitmap picture_;
    // The picture as last drawn, kept while neither its size nor the background changes.
    QImage shown_;
    QColor shownOver_;
};

}  // namespace vcl
