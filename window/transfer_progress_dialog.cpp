/*
 * Shows a modal progress dialog for long server exchanges by acting as the transfer observer.
 * ExchangeBegins starts the meter unless a run is already going. Once the meter says the dialog is
 * due, Progress updates the label and the bar, at most once every 30 ms. ExchangeEnds arms a
 * zero-delay timer; when the event loop next runs, it fires, stops the meter and hides the dialog.
 * An exchange that begins before then stops the timer, so back-to-back exchanges count as one
 * piece of work.
 */
#include "window/transfer_progress_dialog.h"

#include <QCoreApplication>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "platform/vcl/application.h"

namespace window {

namespace {

// Often enough for the bar to move smoothly, seldom enough to cost the transfer nothing.
constexpr std::chrono::milliseconds kRepaintInterval{30};

}  // namespace

TransferProgressDialog::TransferProgressDialog(QWidget* owner) : owner_(owner) {
    dbx::SetTransferObserver(this);
    idle_.setSingleShot(true);
    idle_.setInterval(0);
    // A single-shot, zero-interval timer fires only once control reaches an event loop again, and
    // that marks the end of the work.
    QObject::connect(&idle_, &QTimer::timeout, [this] { workEnded(); });
}

TransferProgressDialog::~TransferProgressDialog() {
    if (dbx::CurrentTransferObserver() == this) dbx::SetTransferObserver(nullptr);
    // dialog_ is a QPointer: if the owner already deleted its child, it is null and this delete
    // does nothing.
    delete dialog_.data();
}

QDialog* TransferProgressDialog::Dialog() const {
    return dialog_ && dialog_->isVisible() ? dialog_.data() : nullptr;
}

QString TransferProgressDialog::Text() const {
    return label_ != nullptr ? label_->text() : QString();
}

int TransferProgressDialog::Value() const {
    return bar_ != nullptr && bar_->maximum() > 0 ? bar_->value() : -1;
}

void TransferProgressDialog::ExchangeBegins() {
    // The event loop has not run since the last exchange ended: the same piece of work.
    idle_.stop();
    // Only the first exchange of a run sets the start time, so the delay counts from the start of
    // the whole work.
    if (!meter_.Running()) meter_.Start(remote::TransferMeter::Clock::now());
}

void TransferProgressDialog::Progress(const dbx::TransferProgress& progress) {
    meter_.Note(progress);
    const auto now = remote::TransferMeter::Clock::now();
    // Until the meter is due, nothing is shown and no events are processed, so short work stays
    // invisible; after that there is at most one repaint per interval.
    if (!meter_.Due(now) || now - lastRepaint_ < kRepaintInterval) return;
    lastRepaint_ = now;
    show();
    label_->setText(QString::fromStdString(meter_.Text()));
    const int permille = meter_.Permille();
    // A 0–0 range turns the bar into a busy indicator when no total is known; otherwise it shows
    // thousandths out of 1000.
    bar_->setRange(0, permille < 0 ? 0 : 1000);
    if (permille >= 0) bar_->setValue(permille);
    // Lets the dialog and the window repaint, while user input stays queued.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TransferProgressDialog::ExchangeEnds() noexcept {
    idle_.start();
}

void TransferProgressDialog::show() {
    if (!dialog_) {
        // Built when first needed and reused afterwards, with a title bar and no window buttons.
        dialog_ = new QDialog(owner_, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
        dialog_->setObjectName(kObjectName);
        dialog_->setWindowModality(Qt::ApplicationModal);
        dialog_->setWindowTitle(vcl::Application != nullptr
                                    ? QString::fromStdString(vcl::Application->Title)
                                    : QString());
        auto* layout = new QVBoxLayout(dialog_);
        label_ = new QLabel(dialog_);
        // At least half the width of 40 M characters.
        label_->setMinimumWidth(label_->fontMetrics().horizontalAdvance(QString(40, u'M')) / 2);
        bar_ = new QProgressBar(dialog_);
        bar_->setTextVisible(false);
        layout->addWidget(label_);
        layout->addWidget(bar_);
    }
    if (!dialog_->isVisible()) dialog_->show();
}

void TransferProgressDialog::workEnded() {
    // Stopping the meter makes the next ExchangeBegins start a new run.
    meter_.Stop();
    if (dialog_) dialog_->hide();
}

}  // namespace window
