/*
 * Turns dropped or pasted MIME data into a list of local files or a single image, and hands each
 * picture to the caller's AddRecord as a bitmap. The window's event filter accepts a drag only
 * when it carries pictures and no exchange is running, and it defers a drop's work to the event
 * loop. Paste reads the clipboard directly. Add loads the files in order and then the image, each
 * through addOne. addOne sends load failures to the application's exception handler and stops the
 * run when addRecord fails with a change still unapplied.
 */
#include "window/picture_intake.h"

#include <QBuffer>
#include <QClipboard>
#include <QDropEvent>
#include <QGuiApplication>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "platform/dbx/transfer_observer.h"
#include "platform/graphics/wic_image.h"
#include "platform/vcl/application.h"
#include "remote/apply_updates.h"

namespace window {

namespace {

// Encodes the image as PNG in memory so that it is loaded through the same WIC path as a file.
wire::SharedBytes pngOf(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return wire::SharedBytes::copyOf(std::string_view(png.constData(), png.size()));
}

}  // namespace

IncomingPictures PicturesIn(const QMimeData& data) {
    IncomingPictures pictures;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile()) continue;
        std::string file = url.toLocalFile().toStdString();
        // A path listed twice is kept once, at its first position; URLs that are not local files
        // are skipped.
        if (std::find(pictures.files.begin(), pictures.files.end(), file) == pictures.files.end())
            pictures.files.push_back(std::move(file));
    }
    // A file manager puts an icon beside the files it copies; the files are what was meant.
    if (pictures.files.empty() && data.hasImage()) {
        pictures.image = qvariant_cast<QImage>(data.imageData());
    }
    return pictures;
}

PictureIntake::PictureIntake(QWidget& window, midas::TClientDataSet& table, AddRecord addRecord)
    : QObject(&window), window_(window), table_(table), addRecord_(std::move(addRecord)) {
    // Without setAcceptDrops the window receives no drag events for the filter to see.
    window_.setAcceptDrops(true);
    window_.installEventFilter(this);
    auto* paste = new QShortcut(QKeySequence::Paste, &window_);
    // WindowShortcut makes Ctrl+V act anywhere in the window, not only when the window widget
    // itself has focus.
    paste->setContext(Qt::WindowShortcut);
    connect(paste, &QShortcut::activated, this, [this] { Paste(); });
}

bool PictureIntake::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &window_) return false;
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto* drag = static_cast<QDropEvent*>(event);
            if (!dbx::TransferInProgress() && !PicturesIn(*drag->mimeData()).Empty()) {
                drag->acceptProposedAction();
            } else {
                drag->ignore();
            }
            // The drag event is consumed whichever way it is decided, so the window's own handling
            // cannot override the decision.
            return true;
        }
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            IncomingPictures pictures = PicturesIn(*drop->mimeData());
            if (dbx::TransferInProgress() || pictures.Empty()) {
                drop->ignore();
                return true;
            }
            drop->acceptProposedAction();
            // The drag source waits for the drop to end; the pictures need not keep it waiting.
            QTimer::singleShot(0, this, [this, pictures = std::move(pictures)] { Add(pictures); });
            return true;
        }
        default:
            return false;
    }
}

void PictureIntake::Paste() {
    if (dbx::TransferInProgress()) return;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data != nullptr) Add(PicturesIn(*data));
}

void PictureIntake::Add(const IncomingPictures& pictures) {
    const vcl::THourglass busy;
    for (const std::string& file : pictures.files) {
        if (!addOne([&](graphics::TBitmap& bitmap) {
                graphics::TWICImage twic;
                twic.LoadFromFile(file);
                bitmap.Assign(twic);
            })) {
            // A false from addOne ends the run, so no later file and no image is added.
            return;
        }
    }
    if (!pictures.image.isNull()) {
        addOne([&](graphics::TBitmap& bitmap) {
            graphics::TWICImage twic;
            twic.LoadFromBytes(pngOf(pictures.image));
            bitmap.Assign(twic);
        });
    }
}

bool PictureIntake::addOne(const std::function<void(graphics::TBitmap&)>& load) {
    auto bitmap = std::make_unique<graphics::TBitmap>();
    try {
        load(*bitmap);
    } catch (...) {
        vcl::Application->HandleException(nullptr);
        // A picture that cannot be loaded is reported and skipped; true lets the next one go on.
        return true;
    }
    try {
        addRecord_(std::move(bitmap));
    } catch (...) {
        vcl::Application->HandleException(nullptr);
        // A rejection arrives after the table was fetched anew: nothing is left to send twice.
        return table_.Active() && !remote::HasUnappliedChanges(table_);
    }
    return true;
}

}  // namespace window
