#pragma once
// TerminalProgress: a transfer that takes longer than remote::kProgressDelay shown on a
// terminal as one line, rewritten in place ("Receiving 12.5 MB of 48.0 MB") and wiped when
// the exchange ends, so that what the command prints afterwards starts on a clean line.
//
// Installed as the calling thread's transfer observer in place of any other, and uninstalled at
// its end when it still is the one. Meant for a
// stream that is a terminal; the caller decides.
//
// Threading: the thread that made it.

#include <ostream>

#include "platform/dbx/transfer_observer.h"
#include "remote/transfer_meter.h"

namespace cli {

class TerminalProgress : private dbx::TransferObserver {
  public:
    explicit TerminalProgress(std::ostream& out);
    ~TerminalProgress() override;
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

  private:
    void ExchangeBegins() override;
    void Progress(const dbx::TransferProgress& progress) override;
    void ExchangeEnds() noexcept override;

    std::ostream& out_;
    remote::TransferMeter meter_;
    remote::TransferMeter::Clock::time_point lastLine_{};
    bool shown_ = false;
};

}  // namespace cli
