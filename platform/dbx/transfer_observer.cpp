#include "platform/dbx/transfer_observer.h"

namespace dbx {

namespace {

thread_local TransferObserver* installed = nullptr;
thread_local int exchangeDepth = 0;

}  // namespace

TransferObserver* SetTransferObserver(TransferObserver* observer) {
    TransferObserver* previous = installed;
    installed = observer;
    return previous;
}

TransferObserver* CurrentTransferObserver() {
    return installed;
}

bool TransferInProgress() {
    return exchangeDepth > 0;
}

// The observer is the one that saw the beginning, so that it also sees the end.
ExchangeScope::ExchangeScope() : observer_(installed) {
    ++exchangeDepth;
    if (observer_ != nullptr) observer_->ExchangeBegins();
}

ExchangeScope::~ExchangeScope() {
    --exchangeDepth;
    if (observer_ != nullptr) observer_->ExchangeEnds();
}

}  // namespace dbx
