/*
 * Adds a context menu to a data grid's viewport with two commands for the clicked row's Picture
 * field: saving it to an image file and copying it to the clipboard as an image. The filter makes
 * the clicked row current before the menu is built. Both entries are enabled only when that row's
 * picture has content. Every command runs inside run(), so a failure goes to the application's
 * exception handler instead of escaping a Qt event or signal handler.
 */
#include "window/picture_menu.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>

#include <string>

#include "platform/graphics/picture_field.h"
#include "platform/midas/client_dataset.h"
#include "platform/rtl/exceptions.h"
#include "platform/vcl/application.h"
#include "platform/vcl/data_source_model.h"
#include "platform/vcl/dialogs.h"
#include "window/picture_image.h"

namespace window {

namespace {

constexpr const char* kSaveFilter =
    "PNG image (*.png);;BMP image (*.bmp);;JPEG image (*.jpg *.jpeg);;WebP image (*.webp);;"
    "TIFF image (*.tif *.tiff);;All files (*)";

vcl::DataSourceModel& modelOf(vcl::TDBGrid& grid) {
    // The cast is unchecked: the grid's model must be a DataSourceModel.
    return *static_cast<vcl::DataSourceModel*>(grid.model());
}

midas::TBlobField* pictureOf(const midas::TClientDataSet* table) {
    if (table == nullptr) return nullptr;
    // Null when there is no table, no field named "Picture", or a field of that name that is not a
    // blob field.
    return dynamic_cast<midas::TBlobField*>(table->FindField("Picture"));
}

// Runs a command of the menu; its failure goes where every failure goes.
template <typename Command>
void run(Command&& command) {
    try {
        command();
    } catch (...) {
        vcl::Application->HandleException(nullptr);
    }
}

}  // namespace

PictureMenu::PictureMenu(vcl::TDBGrid& grid)
    : QObject(&grid), grid_(grid), viewport_(grid.viewport()) {
    viewport_->installEventFilter(this);
}

bool PictureMenu::eventFilter(QObject* watched, QEvent* event) {
    // The viewport outlives the grid's own part while the grid is destroyed: ask the grid
    // nothing before the event is known to be ours.
    if (event->type() != QEvent::ContextMenu || watched != viewport_) return false;
    const auto* request = static_cast<QContextMenuEvent*>(event);
    const int row = grid_.indexAt(request->pos()).row();
    // A click outside every row gives an invalid index with row -1, and the event goes on to the
    // grid.
    if (row < 0) return false;
    std::unique_ptr<QMenu> menu;
    // If MenuFor throws, the failure is reported and menu stays null: no menu opens, but the event
    // is still consumed.
    run([&] { menu = MenuFor(row); });
    if (menu) menu->exec(request->globalPos());
    return true;
}

std::unique_ptr<QMenu> PictureMenu::MenuFor(int row) {
    vcl::DataSourceModel& model = modelOf(grid_);
    if (row < 0 || row >= model.rowCount()) return nullptr;
    // The row is made current first because currentHasPicture and both commands read the table's
    // active row.
    model.MoveToRow(row);
    const bool enabled = currentHasPicture();
    auto menu = std::make_unique<QMenu>(&grid_);
    QAction* save = menu->addAction(QString::fromUtf8(kSavePictureAs));
    save->setEnabled(enabled);
    // Each command is wrapped in run() because a failure would otherwise escape from a Qt signal.
    connect(save, &QAction::triggered, this, [this] { run([this] { SavePictureAs(); }); });
    QAction* copy = menu->addAction(QString::fromUtf8(kCopyPicture));
    copy->setEnabled(enabled);
    connect(copy, &QAction::triggered, this, [this] { run([this] { CopyPicture(); }); });
    return menu;
}

bool PictureMenu::currentHasPicture() const {
    midas::TClientDataSet* table = modelOf(grid_).DataSet();
    const midas::TBlobField* picture = pictureOf(table);
    const int row = table != nullptr ? table->ActiveDisplayRow() : -1;
    if (picture == nullptr || row < 0) return false;
    // Only pictures with content are left out, and asking must not fetch one.
    return table->BlobLeftOutAtDisplayRow(row, *picture) ||
           table->BlobAtDisplayRow(row, *picture).size() > 0;
}

void PictureMenu::SavePictureAs() {
    midas::TClientDataSet* table = modelOf(grid_).DataSet();
    const midas::TBlobField* picture = pictureOf(table);
    if (picture == nullptr) return;
    vcl::SaveFileRequest request;
    request.title = "Save Picture As";
    const midas::TField* key = table->FindField("Primary_key");
    // The row's key names the file, e.g. key 2 gives "2.png"; with no key field the name is
    // "picture.png".
    request.fileName = (key != nullptr ? key->AsString() : std::string("picture")) + ".png";
    request.filter = kSaveFilter;
    const std::optional<std::string> path = vcl::CurrentDialogs().SaveFile(request);
    // A cancelled dialog gives no path, and nothing is saved.
    if (!path) return;
    const vcl::THourglass busy;
    graphics::SaveFieldToImageFile(*picture, *path);
}

void PictureMenu::CopyPicture() {
    const midas::TBlobField* picture = pictureOf(modelOf(grid_).DataSet());
    if (picture == nullptr) return;
    graphics::TBitmap bitmap;
    graphics::AssignFieldToBitmap(bitmap, *picture);
    // A field without picture content gives an empty bitmap. It is reported through run() as an
    // invalid graphic, and nothing goes on the clipboard.
    if (bitmap.Empty()) throw rtl::EInvalidGraphic("Bitmap image is empty");
    QGuiApplication::clipboard()->setImage(ImageOf(bitmap));
}

}  // namespace window
