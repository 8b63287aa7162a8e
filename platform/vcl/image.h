#pragma once
// TImage: a picture box. While its picture is empty it draws nothing and the form shows
// through; with Stretch on the picture fills the whole box without keeping its proportions.
// A picture with an alpha channel in use is blended onto what lies beneath; any other is
// drawn opaque. It draws no border.

#include <QImage>
#include <QWidget>

#include <string>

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

    const QImage& Picture() const { return picture_; }
    void SetPicture(QImage picture);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QRect destination() const;

    QImage picture_;
};

}  // namespace vcl
