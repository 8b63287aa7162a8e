#include "cli/terminal_progress.h"

namespace cli {

namespace {

constexpr std::chrono::milliseconds kLineInterval{100};
// Carriage return, then erase to the end of the line.
constexpr const char* kWipeLine = "\r\x1b[K";

}  // namespace

TerminalProgress::TerminalProgress(std::ostream& out) : out_(out) {
    dbx::SetTransferObserver(this);
}

TerminalProgress::~TerminalProgress() {
    if (dbx::CurrentTransferObserver() == this) dbx::SetTransferObserver(nullptr);
}

void TerminalProgress::ExchangeBegins() {
    meter_.Start(remote::TransferMeter::Clock::now());
}

void TerminalProgress::Progress(const dbx::TransferProgress& progress) {
    meter_.Note(progress);
    const auto now = remote::TransferMeter::Clock::now();
    if (!meter_.Due(now) || now - lastLine_ < kLineInterval) return;
    lastLine_ = now;
    out_ << kWipeLine << meter_.Text();
    if (const int permille = meter_.Permille(); permille >= 0)
        out_ << " (" << permille / 10 << "%)";
    out_.flush();
    shown_ = true;
}

void TerminalProgress::ExchangeEnds() noexcept {
    meter_.Stop();
    if (!shown_) return;
    shown_ = false;
    try {
        out_ << kWipeLine;
        out_.flush();
    } catch (...) {
        // A terminal that cannot be written to has nothing left to wipe.
    }
}

}  // namespace cli
