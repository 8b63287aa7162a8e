/*
 * Shows a thumbnail of the Picture cell under the pointer as that cell's tooltip. The viewport's
 * ToolTip events go to toolTip. It either serves a cached thumbnail at once, or fetches the blob
 * on the GUI thread and hands the decoding to a one-thread pool. The result comes back through a
 * queued call to finished, which caches it and shows it only if pending_ still names the same
 * generation and row. Moving to another row, leaving, clicking or scrolling clears pending_. Any
 * model change bumps generation_ and empties the cache and the in-flight set, so late results are
 * dropped.
 */
#include "window/picture_tips.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QToolTip>

#include <sys/resource.h>
#include <unistd.h>

#include <exception>
#include <utility>

#include "platform/dbx/transfer_observer.h"
#include "platform/rtl/classes.h"
#include "platform/vcl/application.h"
#include "platform/vcl/data_source_model.h"
#include "window/painting_exchange.h"

namespace window {

namespace {

// A niceness above the default 0, so the scheduler favours the GUI thread over the decoding.
constexpr int kWorkerNice = 10;

}  // namespace

PictureTips::PictureTips(vcl::TDBGrid& grid)
    : QObject(&grid), grid_(grid), viewport_(grid.viewport()) {
    // One picture at a time: a second would only double the memory of a large decode.
    worker_.setMaxThreadCount(1);
    grid_.viewport()->installEventFilter(this);
    // Without tracking, the viewport sends MouseMove only while a button is held, and the filter
    // needs every move to drop a request whose row the pointer has left.
    grid_.viewport()->setMouseTracking(true);
    QAbstractItemModel* model = grid_.model();
    // Each of these may move, drop or alter rows, and the cache is keyed by display row, so all of
    // them go to rowsChanged.
    connect(model, &QAbstractItemModel::modelReset, this, &PictureTips::rowsChanged);
    connect(model, &QAbstractItemModel::rowsInserted, this, &PictureTips::rowsChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &PictureTips::rowsChanged);
    connect(model, &QAbstractItemModel::rowsMoved, this, &PictureTips::rowsChanged);
    connect(model, &QAbstractItemModel::layoutChanged, this, &PictureTips::rowsChanged);
    connect(model, &QAbstractItemModel::dataChanged, this, &PictureTips::rowsChanged);
}

PictureTips::~PictureTips() {
    // clear drops decodes still queued, and waitForDone waits for a running one, whose lambda uses
    // this and its members.
    worker_.clear();
    worker_.waitForDone();
}

bool PictureTips::eventFilter(QObject* watched, QEvent* event) {
    // The viewport outlives the grid's own part while the grid is destroyed: ask the grid
    // nothing before the event is known to be ours.
    if (watched != viewport_) return false;
    switch (event->type()) {
        case QEvent::ToolTip: {
            const auto* help = static_cast<QHelpEvent*>(event);
            // A true result marks the event handled, so a Picture cell shows no tooltip from the
            // view; a false one lets other cells keep theirs.
            return toolTip(help->pos(), help->globalPos());
        }
        case QEvent::MouseMove:
            // A move within the pending row keeps the request. A move to another row, or off the
            // rows (row -1), drops it, so the late thumbnail is not shown.
            if (pending_ &&
                grid_.indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).row() !=
                    pending_->row) {
                pending_.reset();
            }
            return false;
        // These end any wait for a thumbnail, and the events still reach the grid.
        case QEvent::Leave:
        case QEvent::MouseButtonPress:
        case QEvent::Wheel:
            pending_.reset();
            return false;
        default:
            return false;
    }
}

bool PictureTips::isPictureCell(const QModelIndex& index) const {
    // A cell qualifies by its field: a blob named Picture, in any letter case. An invalid index,
    // such as one below the last row, has no field.
    const auto* model = static_cast<const vcl::DataSourceModel*>(grid_.model());
    const midas::TField* field = index.isValid() ? model->FieldAt(index.column()) : nullptr;
    return field != nullptr && field->IsBlob() && rtl::SameText(field->FieldName(), "Picture");
}

bool PictureTips::toolTip(const QPoint& pos, const QPoint& globalPos) {
    const QModelIndex index = grid_.indexAt(pos);
    if (!isPictureCell(index)) {
        pending_.reset();
        return false;
    }
    // The connection is busy with other work, and the window waits for it.
    if (dbx::TransferInProgress()) return true;
    // The generation at hover time goes with the request, so the result can be matched against it
    // when it returns.
    const Request request{generation_, index.row(), index.column(), globalPos};
    if (const auto hit = cache_.find(request.row); hit != cache_.end()) {
        // splice moves the row to the back of uses_ (newest) and keeps valid the iterator the
        // cache stores for it.
        uses_.splice(uses_.end(), uses_, hit->second.use);
        pending_.reset();
        show(hit->second.thumbnail, request);
        return true;
    }
    // Set before the fetch. If a decode for this row is already running, this hover only updates
    // where its result will be shown.
    pending_ = request;
    if (making_.contains(request.row)) return true;

    auto* model = static_cast<vcl::DataSourceModel*>(grid_.model());
    wire::SharedBytes content;
    try {
        // A picture left out of the packet is fetched here; the window paints meanwhile.
        const PaintingExchange painting;
        content = model->DataSet()->BlobAtDisplayRow(request.row, *model->FieldAt(request.column));
    } catch (const std::exception& e) {
        // A failed fetch becomes a tooltip of its own, shown at once and not cached, so the next
        // hover on the row tries again.
        Thumbnail failure;
        failure.error = QString::fromStdString(vcl::ExceptionMessage(e));
        failure.html = TooltipHtml(failure);
        pending_.reset();
        show(failure, request);
        return true;
    }
    // An empty blob shows nothing. generation_ may have moved on during the fetch, because events
    // run meanwhile, and then the row number may name another record.
    if (content.size() == 0 || generation_ != request.generation) {
        pending_.reset();
        QToolTip::hideText();
        return true;
    }
    // Marked before the decode starts, so repeated hovers on this row queue no second decode.
    making_.insert(request.row);
    // Read here on the GUI thread, so the worker can blend alpha over the tooltip's own base
    // colour.
    const QColor background = QToolTip::palette().color(QPalette::ToolTipBase);
    worker_.start([this, generation = request.generation, row = request.row,
                   content = std::move(content), background] {
        // Behind the GUI thread in the queue for a processor: the window is what the user
        // watches, and on a busy machine the decoding would otherwise take its turns.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNice);
        Thumbnail thumbnail = MakeThumbnail(content, background);
        // Posted as a queued call, so finished runs on the GUI thread, where all the other state
        // is touched.
        QMetaObject::invokeMethod(
            this,
            [this, generation, row, thumbnail = std::move(thumbnail)] {
                finished(generation, row, thumbnail);
            },
            Qt::QueuedConnection);
    });
    return true;
}

void PictureTips::finished(std::uint64_t generation, int row, const Thumbnail& thumbnail) {
    // A result from before a row change: rowsChanged has already cleared making_ and the cache, so
    // it is only reported as not shown.
    if (generation != generation_) {
        emit thumbnailFinished(row, false);
        return;
    }
    making_.erase(row);
    remember(row, thumbnail);
    // Only when the pointer still waits on this very row. Otherwise the thumbnail is kept for the
    // next hover.
    const bool wanted = pending_ && pending_->generation == generation && pending_->row == row;
    if (wanted) {
        show(thumbnail, *pending_);
        pending_.reset();
    }
    emit thumbnailFinished(row, wanted);
}

void PictureTips::show(const Thumbnail& thumbnail, const Request& request) {
    const QRect cell = grid_.visualRect(grid_.model()->index(request.row, request.column));
    // With the cell's rectangle, the tooltip stays up only while the pointer is inside the cell.
    QToolTip::showText(request.globalPos, thumbnail.html, grid_.viewport(), cell);
}

void PictureTips::remember(int row, const Thumbnail& thumbnail) {
    const std::size_t bytes = thumbnail.Bytes();
    // Evicts the least recently used until the new thumbnail fits. With 15 MiB held and a 2 MiB
    // thumbnail, the oldest go until at most 14 MiB remain. One thumbnail larger than kCacheBytes
    // empties the cache and is still kept.
    while (!uses_.empty() && cachedBytes_ + bytes > kCacheBytes) {
        const auto oldest = cache_.find(uses_.front());
        cachedBytes_ -= oldest->second.thumbnail.Bytes();
        cache_.erase(oldest);
        uses_.pop_front();
    }
    uses_.push_back(row);
    // The iterator to the new back entry lets a later hit splice it without searching uses_.
    cache_[row] = Cached{thumbnail, std::prev(uses_.end())};
    cachedBytes_ += bytes;
}

void PictureTips::rowsChanged() {
    // Row numbers may now name other records, so everything keyed by row is cleared. A decode
    // still running returns under the old generation and is dropped by finished.
    ++generation_;
    pending_.reset();
    making_.clear();
    cache_.clear();
    uses_.clear();
    cachedBytes_ = 0;
    QToolTip::hideText();
}

}  // namespace window
