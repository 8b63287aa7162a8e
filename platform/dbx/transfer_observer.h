#pragma once
// Watching the transport at work: how many bytes of the frame in flight have gone out or come
// in, reported by the transport itself as they move, so that a long transfer can be shown.
//
// An exchange is one request and its reply (TDBXConnection::Exchange). While an observer is
// installed on a thread, the transport of that thread reports to it: ExchangeBegins, then
// Progress after every piece of a frame sent or received and at least every kProgressTick
// while it waits for the other end, then ExchangeEnds, on every way out. Without an observer
// the transport waits as it always has.
//
// An observer runs inside the transport's wait: it may repaint, but it must not start another
// exchange on any connection; TransferInProgress() lets code that could be reached from an
// event processed there (a timer, a tooltip) see that it must wait.
//
// Threading: the observer is per thread; it is called on the thread that installed it.

#include <chrono>
#include <cstdint>

namespace dbx {

enum class TransferDirection { Sending, Receiving };

struct TransferProgress {
    TransferDirection direction = TransferDirection::Sending;
    // Sending: bytes of the whole frame, header included, and its size. Receiving: bytes of
    // the body, and its length once the frame header has told it (0 until then).
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// Often enough for an observer that repaints to keep a window painted while the server is silent.
inline constexpr std::chrono::milliseconds kProgressTick{10};

class TransferObserver {
  public:
    virtual ~TransferObserver() = default;
    virtual void ExchangeBegins() = 0;
    virtual void Progress(const TransferProgress& progress) = 0;
    // Called from a destructor: must not throw.
    virtual void ExchangeEnds() noexcept = 0;
};

// Installs `observer` for the calling thread (null: none) in place of any other, and returns
// the one it replaces. The caller keeps ownership and uninstalls it, when it is still the one
// installed, before it goes away: the newest window watches its thread's transfers.
TransferObserver* SetTransferObserver(TransferObserver* observer);
TransferObserver* CurrentTransferObserver();

// Whether the calling thread is inside an exchange.
bool TransferInProgress();

// Marks an exchange for as long as it lives, and tells the observer.
class ExchangeScope {
  public:
    ExchangeScope();
    ~ExchangeScope();
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;

  private:
    TransferObserver* observer_;
};

}  // namespace dbx
