#pragma once
// PictureMenu: the grid's context menu on a record, "Save Picture As…" and "Copy Picture".
//
// Opening the menu on a row makes that row's record the current one; both commands then act on
// its picture and are disabled when the record has none (a null or empty Picture; a picture
// the packet left out counts as one and is fetched when a command reads it).
//   Save Picture As…  asks for a file through the dialog seam and writes it as `tovimar-cli
//                     export` does: ".bmp" the stored serial form exactly, any other ending
//                     the picture in that format, alpha straight (SaveFieldToImageFile).
//   Copy Picture      puts the picture on the clipboard as an image with its alpha.
// Failures, content that is no readable bitmap among them, go to the default exception
// handler.
//
// Ownership: the grid's child. Threading: the GUI thread only.

#include <QMenu>
#include <QObject>

#include <memory>

#include "platform/vcl/db_grid.h"

namespace window {

class PictureMenu : public QObject {
    Q_OBJECT

  public:
    static constexpr const char* kSavePictureAs = "Save Picture As\u2026";
    static constexpr const char* kCopyPicture = "Copy Picture";

    explicit PictureMenu(vcl::TDBGrid& grid);

    // The menu for display row `row`, after moving there (throws what the move throws); null
    // when the grid shows no such row.
    std::unique_ptr<QMenu> MenuFor(int row);

    // The commands, on the current record.
    void SavePictureAs();
    void CopyPicture();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool currentHasPicture() const;

    vcl::TDBGrid& grid_;
    QWidget* viewport_;
};

}  // namespace window
