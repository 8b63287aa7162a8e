#pragma once
// PaintingExchange: exchanges with the server that leave the window painted.
//
// An exchange the user did not start (a tooltip's picture fetched as the pointer rests on a
// cell) must not freeze the window. While a PaintingExchange lives, the calling thread's
// transport reports run the event loop, user input excepted, whenever kPaintInterval has
// passed since it last ran: the window repaints and timers keep time, and input waits until the
// exchange is over, as it would have for any other. Code reached from the events processed
// there sees dbx::TransferInProgress() and starts no exchange of its own.
//
// It takes the place of the thread's transfer observer and tells that observer everything, so a
// long exchange still shows its progress; the observer is put back at destruction.
//
// Threading: the GUI thread. Nest none inside another's lifetime on the same thread.

#include <chrono>

#include "platform/dbx/transfer_observer.h"

namespace window {

class PaintingExchange : private dbx::TransferObserver {
  public:
    static constexpr std::chrono::milliseconds kPaintInterval{10};

    PaintingExchange();
    ~PaintingExchange() override;
    PaintingExchange(const PaintingExchange&) = delete;
    PaintingExchange& operator=(const PaintingExchange&) = delete;

  private:
    void ExchangeBegins() override;
    void Progress(const dbx::TransferProgress& progress) override;
    void ExchangeEnds() noexcept override;

    dbx::TransferObserver* replaced_;
    std::chrono::steady_clock::time_point lastPainted_;
};

}  // namespace window
