/*
 * Execute copies the dialog's properties into an OpenFileRequest for CurrentDialogs(); on cancel
 * FileName keeps its previous value.
 */
#include "platform/vcl/open_dialog.h"

#include "platform/vcl/dialogs.h"

namespace vcl {

bool TOpenDialog::Execute() {
    OpenFileRequest request;
    request.title = Title;
    request.fileName = FileName;
    request.initialDir = InitialDir;
    request.filter = Filter;
    const std::optional<std::string> chosen = CurrentDialogs().OpenFile(request);
    if (!chosen) return false;
    FileName = *chosen;
    return true;
}

}  // namespace vcl
