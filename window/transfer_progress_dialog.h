#pragma once
// TransferProgressDialog: long work with the server shown in a modal progress dialog.
//
// Installed as the GUI thread's transfer observer (platform/dbx/transfer_observer.h) in place
// of any other, and uninstalled at its end when it still is the one. Work starts with an exchange
// after the event loop was idle and ends when the event loop (the main one, or a message box's)
// next runs after its last exchange. Once the work has lasted remote::kProgressDelay, an
// application-modal dialog captioned with the application title shows the bytes of the frame in
// flight and, where its length is known, a bar; while it is up, the transport's reports let the
// window repaint (user input waits, as it would have while the window was blocked). Shorter work
// shows nothing and processes no event.
//
// Ownership: the dialog is a child of `owner`. Threading: the GUI thread only.

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "platform/dbx/transfer_observer.h"
#include "remote/transfer_meter.h"

class QLabel;
class QProgressBar;

namespace window {

class TransferProgressDialog : private dbx::TransferObserver {
  public:
    explicit TransferProgressDialog(QWidget* owner);
    ~TransferProgressDialog() override;
    TransferProgressDialog(const TransferProgressDialog&) = delete;
    TransferProgressDialog& operator=(const TransferProgressDialog&) = delete;

    // The dialog while it is shown, else null.
    QDialog* Dialog() const;
    // What it says, and its bar's value (-1 without a total; thousandths otherwise).
    QString Text() const;
    int Value() const;

    // The dialog's object name, by which tests find it.
    static constexpr const char* kObjectName = "TransferProgressDialog";

  private:
    void ExchangeBegins() override;
    void Progress(const dbx::TransferProgress& progress) override;
    void ExchangeEnds() noexcept override;

    void show();
    void workEnded();

    QWidget* owner_;
    remote::TransferMeter meter_;
    QTimer idle_;
    QPointer<QDialog> dialog_;
    QLabel* label_ = nullptr;
    QProgressBar* bar_ = nullptr;
    remote::TransferMeter::Clock::time_point lastRepaint_{};
};

}  // namespace window
