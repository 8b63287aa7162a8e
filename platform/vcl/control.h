#pragma once
// TControl: what every control of a form has besides its Qt widget: a name, a place in the
// form's client area, an alignment and a place in the tab order. TFont: a font as the stored
// description gives it.
//
// Threading: the GUI thread only.

#include <QColor>
#include <QFont>
#include <QWidget>

#include <functional>
#include <string>

#include "platform/rtl/classes.h"

namespace vcl {

// Event handlers take the component that raised the event.
using TNotifyEvent = std::function<void(rtl::TComponent* Sender)>;

// Only what the stored layouts use: fixed places, or against the right edge at full height.
enum class TAlign { alNone, alRight };

// number × numerator / denominator, rounded half away from zero.
int MulDiv(int number, int numerator, int denominator);

struct TFont {
    std::string Name = "Tahoma";
    // Negative: the character height in pixels, without internal leading.
    int Height = -11;
    QColor Color = Qt::black;

    // Tahoma where the system has it (not Wine's, whose line height is too small for the
    // stored layouts), else the system's sans-serif.
    QFont ToQFont() const;
};

// The height that the text "0" takes in `font`: the basis of a form's scaling.
int TextHeightOf(const QFont& font);

class TControl : public rtl::TComponent {
  public:
    using rtl::TComponent::TComponent;

    virtual QWidget& Widget() = 0;
    const QWidget& Widget() const { return const_cast<TControl*>(this)->Widget(); }

    int Left() const { return Widget().x(); }
    int Top() const { return Widget().y(); }
    int Width() const { return Widget().width(); }
    int Height() const { return Widget().height(); }
    void SetBounds(int left, int top, int width, int height);

    // The form applies it whenever its client area changes size.
    TAlign Align = TAlign::alNone;
    // The place in the form's tab order; -1 keeps the control out of it.
    int TabOrder = -1;

    // Multiplies position and size by m / d; controls with a font of their own scale it too.
    virtual void ChangeScale(int m, int d);
};

}  // namespace vcl
