#pragma once
// PictureTips: a thumbnail of the picture as the tooltip of each `Picture` cell of a grid.
//
// Resting the pointer on a Picture cell asks for the record's picture: a picture the packet
// left out is fetched then, by the dataset's row request, and only then, while the window
// keeps painting (window/painting_exchange.h). The picture is
// decoded and scaled on a worker thread; the tooltip appears when it is ready, provided the
// pointer still rests on that cell and the grid's rows have not changed meanwhile (a row
// deleted, the table reloaded or refreshed): otherwise the result is dropped. Thumbnails are
// kept, newest used last, up to kCacheBytes, and dropped whenever the grid's rows change,
// which a reopened table always does. A cell with no picture shows no tooltip; content that is
// no readable bitmap shows its message as the tooltip, and a failed fetch its failure, never
// in a message box. Nothing is asked of the server while an exchange is in progress.
//
// The cell's text stays what the field shows ("(BLOB)", "(Graphic)", ...).
//
// Ownership: lives as long as the grid, as its child; waits for its worker at destruction.
// Threading: the GUI thread, apart from the decoding.

#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QThreadPool>

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <set>

#include "platform/vcl/db_grid.h"
#include "window/thumbnail.h"

namespace window {

class PictureTips : public QObject {
    Q_OBJECT

  public:
    static constexpr std::size_t kCacheBytes = 16u << 20;

    explicit PictureTips(vcl::TDBGrid& grid);
    ~PictureTips() override;

    // Thumbnails held now, and their bytes.
    std::size_t CachedCount() const { return cache_.size(); }
    std::size_t CachedBytes() const { return cachedBytes_; }

  signals:
    // A thumbnail was made and is about to be shown, or dropped (`shown` false) because its
    // row changed or the pointer moved on meanwhile.
    void thumbnailFinished(int row, bool shown);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Request {
        std::uint64_t generation = 0;
        int row = -1;
        int column = -1;
        QPoint globalPos;
    };

    bool toolTip(const QPoint& pos, const QPoint& globalPos);
    bool isPictureCell(const QModelIndex& index) const;
    void show(const Thumbnail& thumbnail, const Request& request);
    void finished(std::uint64_t generation, int row, const Thumbnail& thumbnail);
    void rowsChanged();
    void remember(int row, const Thumbnail& thumbnail);

    vcl::TDBGrid& grid_;
    QWidget* viewport_;
    QThreadPool worker_;
    // Changes whenever the rows the grid shows may have changed.
    std::uint64_t generation_ = 0;
    std::optional<Request> pending_;
    // Rows being made into thumbnails now, under the current generation.
    std::set<int> making_;

    struct Cached {
        Thumbnail thumbnail;
        std::list<int>::iterator use;
    };
    std::map<int, Cached> cache_;
    std::list<int> uses_;  // least recently used first
    std::size_t cachedBytes_ = 0;
};

}  // namespace window
