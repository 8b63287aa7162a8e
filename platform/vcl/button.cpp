/*
 * Connects the Qt button's clicked signal to Click, which runs OnClick and passes any exception
 * from it to the application's handler.
 */
#include "platform/vcl/button.h"

#include "platform/vcl/application.h"

namespace vcl {

TButton::TButton(QWidget* parent, std::string name)
    : QPushButton(parent), TControl(std::move(name)) {
    setObjectName(QString::fromStdString(Name));
    connect(this, &QPushButton::clicked, this, &TButton::Click);
}

void TButton::Click() {
    try {
        // An unset handler makes a click do nothing.
        if (OnClick) OnClick(this);
    } catch (...) {
        Application->HandleException(this);
    }
}

}  // namespace vcl
