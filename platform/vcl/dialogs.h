#pragma once
// The one seam for modal dialogs: message boxes with their buttons, and the open-file and
// save-file dialogs.
// Every box and dialog of the program goes through CurrentDialogs(), which is the Qt
// implementation unless a test has put its own answers in place with SetDialogs.
//
// Message boxes are captioned with the application title. The error box of the default
// exception handler has the critical icon and one OK button; ShowMessage has no icon, one OK
// button and sits in the middle of the screen.
//
// Threading: the GUI thread only.

#include <optional>
#include <string>
#include <vector>

namespace vcl {

enum class TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation, mtCustom };
enum class TMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel };

struct MessageBoxRequest {
    std::string caption;
    // As the program made it; a CR LF pair is one line break.
    std::string text;
    // mtCustom shows no icon, mtError the critical one, mtConfirmation the question mark.
    TMsgDlgType type = TMsgDlgType::mtCustom;
    std::vector<TMsgDlgBtn> buttons;
    TMsgDlgBtn defaultButton = TMsgDlgBtn::mbOK;
    // In the middle of the screen instead of over the active window.
    bool centredOnScreen = false;
};

struct OpenFileRequest {
    std::string title;
    // The file chosen last time; the dialog starts there.
    std::string fileName;
    std::string initialDir;
    // Empty: every file.
    std::string filter;
};

struct SaveFileRequest {
    std::string title;
    // The name the dialog proposes, with or without a directory.
    std::string fileName;
    // Empty: every file.
    std::string filter;
};

class Dialogs {
  public:
    virtual ~Dialogs() = default;
    // Modal; returns the button that closed the box (Esc and the close box count as Cancel
    // when there is one, else as the only button).
    virtual TMsgDlgBtn MessageBox(const MessageBoxRequest& request) = 0;
    // Modal; the chosen path, or nothing when the user cancelled.
    virtual std::optional<std::string> OpenFile(const OpenFileRequest& request) = 0;
    // Modal; the path to write, confirmed by the user when the file exists already, or nothing
    // when the user cancelled.
    virtual std::optional<std::string> SaveFile(const SaveFileRequest& request) = 0;
};

// QMessageBox and QFileDialog, application-modal.
class QtDialogs : public Dialogs {
  public:
    TMsgDlgBtn MessageBox(const MessageBoxRequest& request) override;
    std::optional<std::string> OpenFile(const OpenFileRequest& request) override;
    std::optional<std::string> SaveFile(const SaveFileRequest& request) override;
};

Dialogs& CurrentDialogs();
// Puts `dialogs` in place (null: the Qt ones again) and returns what was there. The caller
// keeps ownership and restores the previous one before `dialogs` goes away.
Dialogs* SetDialogs(Dialogs* dialogs);

// The box with `text`, no icon and one OK button, centred on the screen.
void ShowMessage(const std::string& text);
// A box captioned with the application title; returns the button pressed.
TMsgDlgBtn MessageDlg(const std::string& text, TMsgDlgType type, std::vector<TMsgDlgBtn> buttons,
                      TMsgDlgBtn defaultButton);

}  // namespace vcl
