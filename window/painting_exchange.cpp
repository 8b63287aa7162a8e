/*
 * Installs itself as the calling thread's transfer observer for its lifetime and passes each
 * begin, progress and end report on to the observer it replaced. On progress it also runs the
 * event loop, without user input, at most once per kPaintInterval.
 */
#include "window/painting_exchange.h"

#include <QCoreApplication>

namespace window {

PaintingExchange::PaintingExchange()
    : replaced_(dbx::SetTransferObserver(this)), lastPainted_(std::chrono::steady_clock::now()) {}

PaintingExchange::~PaintingExchange() {
    // The replaced observer is put back only while this one is still current, so an observer
    // installed after it is not overwritten.
    if (dbx::CurrentTransferObserver() == this) dbx::SetTransferObserver(replaced_);
}

void PaintingExchange::ExchangeBegins() {
    if (replaced_ != nullptr) replaced_->ExchangeBegins();
}

void PaintingExchange::Progress(const dbx::TransferProgress& progress) {
    if (replaced_ != nullptr) replaced_->Progress(progress);
    const auto now = std::chrono::steady_clock::now();
    if (now - lastPainted_ < kPaintInterval) return;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    lastPainted_ = std::chrono::steady_clock::now();
}

void PaintingExchange::ExchangeEnds() noexcept {
    if (replaced_ != nullptr) replaced_->ExchangeEnds();
}

}  // namespace window
