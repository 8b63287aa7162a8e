#pragma once
// TButton: a push button whose OnClick runs on a mouse click and when it is pressed from the
// keyboard while focused. An exception from OnClick goes to the default exception handler.

#include <QPushButton>

#include <string>

#include "platform/vcl/control.h"

namespace vcl {

class TButton : public QPushButton, public TControl {
    Q_OBJECT

  public:
    TButton(QWidget* parent, std::string name);

    QWidget& Widget() override { return *this; }

    std::string Caption() const { return text().toStdString(); }
    // An "&" marks the access key, as in the stored descriptions.
    void SetCaption(const std::string& caption) { setText(QString::fromStdString(caption)); }

    TNotifyEvent OnClick;
    // Runs OnClick, as a click of the user does.
    void Click();
};

}  // namespace vcl
