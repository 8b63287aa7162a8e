#pragma once
// TransferMeter: the account of one piece of long work (an open, an apply, an upload, ...)
// made of one or more exchanges with the server, kept from the transport's reports
// (platform/dbx/transfer_observer.h), and what a progress display says about it.
//
// Work starts with Start and lasts until Stop. It is worth showing once it has lasted
// kProgressDelay: shorter work shows nothing. The bytes are those of the frame in flight, as
// the transport counts them; the total is the frame's, once its length is known.
//
// Threading: one thread; pure bookkeeping, no I/O.

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/dbx/transfer_observer.h"

namespace remote {

inline constexpr std::chrono::milliseconds kProgressDelay{500};

class TransferMeter {
  public:
    using Clock = std::chrono::steady_clock;

    void Start(Clock::time_point now);
    void Stop() { running_ = false; }
    bool Running() const { return running_; }
    void Note(const dbx::TransferProgress& progress) { progress_ = progress; }

    // Whether the work has lasted long enough to be shown.
    bool Due(Clock::time_point now) const { return running_ && now - started_ >= kProgressDelay; }

    const dbx::TransferProgress& Progress() const { return progress_; }
    // Thousandths of the frame done; -1 while the total is not known.
    int Permille() const;
    // "Receiving 12.5 MB of 48.0 MB", "Sending 640 KB of 1.2 MB", "Waiting for the server".
    std::string Text() const;

  private:
    bool running_ = false;
    Clock::time_point started_{};
    dbx::TransferProgress progress_;
};

// 999 bytes as "999 bytes", then KB, MB and GB of 1024, one decimal below 100.
std::string FormatByteCount(std::uint64_t bytes);

}  // namespace remote
