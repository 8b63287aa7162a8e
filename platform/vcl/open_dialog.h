#pragma once
// TOpenDialog: the modal open-file dialog, shown through the dialog seam (dialogs.h). It
// remembers the file chosen last and starts from it the next time.

#include <string>

#include "platform/rtl/classes.h"

namespace vcl {

class TOpenDialog : public rtl::TComponent {
  public:
    explicit TOpenDialog(std::string name = {}) : rtl::TComponent(std::move(name)) {}

    std::string FileName;
    // Empty: every file.
    std::string Filter;
    std::string InitialDir;
    std::string Title;

    // Shows the dialog; true, with FileName set to the chosen path, unless the user cancelled.
    bool Execute();
};

}  // namespace vcl
