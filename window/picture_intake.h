#pragma once
// PictureIntake: pictures that come in by drag-and-drop on the window or by Ctrl+V, added as
// "AddPicture" adds the file it is given, one after another, without the open-file dialog.
//
// What comes in (PicturesIn): the local files a drop or the clipboard lists, in their order,
// each once; or, when it lists none, the one image it holds. Each picture is decoded by content
// like a chosen file (an image from the clipboard through its PNG form) and handed to
// `addRecord`, AddPicture's own steps after loading. A picture that cannot be loaded goes to
// the default exception handler and the rest go on, as does a rejection that `addRecord`
// reports once the table has been fetched anew. Any other failure is reported and ends the
// intake: the table then holds a change that was not applied, and adding more would send it
// again.
//
// Ctrl+V counts outside a cell editor (an editor takes its own paste). While an exchange with
// the server is in progress, drops are refused and pastes ignored.
//
// Ownership: the window's child. Threading: the GUI thread only.

#include <QImage>
#include <QMimeData>
#include <QObject>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/bitmap.h"
#include "platform/midas/client_dataset.h"

namespace window {

struct IncomingPictures {
    std::vector<std::string> files;
    QImage image;  // only when there are no files
    bool Empty() const { return files.empty() && image.isNull(); }
};

IncomingPictures PicturesIn(const QMimeData& data);

class PictureIntake : public QObject {
    Q_OBJECT

  public:
    using AddRecord = std::function<void(std::unique_ptr<graphics::TBitmap>)>;

    // `table` is the one `addRecord` adds to.
    PictureIntake(QWidget& window, midas::TClientDataSet& table, AddRecord addRecord);

    void Add(const IncomingPictures& pictures);
    // What the clipboard holds.
    void Paste();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // False once the intake must stop.
    bool addOne(const std::function<void(graphics::TBitmap&)>& load);

    QWidget& window_;
    midas::TClientDataSet& table_;
    AddRecord addRecord_;
};

}  // namespace window
