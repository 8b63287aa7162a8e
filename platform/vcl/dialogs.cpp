/*
 * Turns message and file requests into Qt dialogs behind a replaceable Dialogs object.
 * CurrentDialogs returns the object installed by SetDialogs, or else a built-in QtDialogs, so
 * another implementation can answer every request. ShowMessage and MessageDlg fill a
 * MessageBoxRequest with the application title as the caption and leave the showing and the answer
 * to the current Dialogs.
 */
#include "platform/vcl/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "platform/vcl/application.h"

namespace vcl {

namespace {

QMessageBox::StandardButton standardButton(TMsgDlgBtn button) {
    switch (button) {
        case TMsgDlgBtn::mbYes:
            return QMessageBox::Yes;
        case TMsgDlgBtn::mbNo:
            return QMessageBox::No;
        case TMsgDlgBtn::mbOK:
            return QMessageBox::Ok;
        case TMsgDlgBtn::mbCancel:
            return QMessageBox::Cancel;
    }
    // Reached only for a value outside the enumeration; Ok is the fallback.
    return QMessageBox::Ok;
}

QMessageBox::Icon iconFor(TMsgDlgType type) {
    switch (type) {
        case TMsgDlgType::mtWarning:
            return QMessageBox::Warning;
        case TMsgDlgType::mtError:
            return QMessageBox::Critical;
        case TMsgDlgType::mtInformation:
            return QMessageBox::Information;
        case TMsgDlgType::mtConfirmation:
            return QMessageBox::Question;
        case TMsgDlgType::mtCustom:
            break;
    }
    // mtCustom and any other value show no icon.
    return QMessageBox::NoIcon;
}

// Messages keep the CR LF of the systems they came from; a label wants one line feed.
QString displayText(const std::string& text) {
    QString s = QString::fromStdString(text);
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return s;
}

QtDialogs& qtDialogs() {
    // Created on first use and kept until the program ends.
    static QtDialogs dialogs;
    return dialogs;
}

Dialogs*& current() {
    // Null means no replacement is installed, so the built-in dialogs answer.
    static Dialogs* dialogs = nullptr;
    return dialogs;
}

std::string applicationTitle() {
    // Falls back to Qt's application name while Application is null.
    return Application != nullptr ? Application->Title
                                  : QCoreApplication::applicationName().toStdString();
}

}  // namespace

TMsgDlgBtn QtDialogs::MessageBox(const MessageBoxRequest& request) {
    // Without a parent, the box is placed on the screen rather than over the active window.
    QMessageBox box(request.centredOnScreen ? nullptr : QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(QString::fromStdString(request.caption));
    // Plain text keeps characters such as "<" from being read as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(displayText(request.text));
    box.setIcon(iconFor(request.type));
    for (TMsgDlgBtn b : request.buttons) box.addButton(standardButton(b));
    box.setDefaultButton(standardButton(request.defaultButton));
    box.exec();
    // The pressed standard button is mapped back to the first request button of that kind.
    const QMessageBox::StandardButton pressed = box.standardButton(box.clickedButton());
    for (TMsgDlgBtn b : request.buttons) {
        if (standardButton(b) == pressed) return b;
    }
    // With no match, as when the box closes without a listed button, the first button is the
    // answer, or OK when the list is empty.
    return request.buttons.empty() ? TMsgDlgBtn::mbOK : request.buttons.front();
}

std::optional<std::string> QtDialogs::OpenFile(const OpenFileRequest& request) {
    // A preset file name wins over the initial directory as the starting place.
    const std::string& start = request.fileName.empty() ? request.initialDir : request.fileName;
    const QString path = QFileDialog::getOpenFileName(
        QApplication::activeWindow(), QString::fromStdString(request.title),
        QString::fromStdString(start), QString::fromStdString(request.filter));
    // Cancelling the dialog gives an empty path, reported as no file.
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

std::optional<std::string> QtDialogs::SaveFile(const SaveFileRequest& request) {
    const QString path = QFileDialog::getSaveFileName(
        QApplication::activeWindow(), QString::fromStdString(request.title),
        QString::fromStdString(request.fileName), QString::fromStdString(request.filter));
    if (path.isEmpty()) return std::nullopt;
    return path.toStdString();
}

Dialogs& CurrentDialogs() {
    return current() != nullptr ? *current() : qtDialogs();
}

Dialogs* SetDialogs(Dialogs* dialogs) {
    // Returns the previous replacement so that a caller can restore it; null brings back the Qt
    // dialogs.
    return std::exchange(current(), dialogs);
}

void ShowMessage(const std::string& text) {
    MessageBoxRequest request;
    request.caption = applicationTitle();
    request.text = text;
    request.type = TMsgDlgType::mtCustom;
    request.buttons = {TMsgDlgBtn::mbOK};
    // ShowMessage centres its box on the screen, while MessageDlg places it over the active
    // window.
    request.centredOnScreen = true;
    CurrentDialogs().MessageBox(request);
}

TMsgDlgBtn MessageDlg(const std::string& text, TMsgDlgType type, std::vector<TMsgDlgBtn> buttons,
                      TMsgDlgBtn defaultButton) {
    MessageBoxRequest request;
    request.caption = applicationTitle();
    request.text = text;
    request.type = type;
    request.buttons = std::move(buttons);
    request.defaultButton = defaultButton;
    return CurrentDialogs().MessageBox(request);
}

}  // namespace vcl
