/*
 * Sets up the Qt application object with its form list, a global pointer and a default error
 * handler. BeforeQt is listed as a base ahead of QApplication, and bases are built in declaration
 * order, so it can set an environment variable that Qt reads while starting. An exception escaping
 * event processing reaches notify, which passes it to HandleException. That handler shows anything
 * other than EAbort in an error box whose text comes from ExceptionMessage.
 */
#include "platform/vcl/application.h"

#include <QDir>
#include <QIcon>
#include <QWidget>

#include "platform/rtl/exceptions.h"
#include "platform/vcl/dialogs.h"

namespace vcl {

TApplication* Application = nullptr;

namespace detail {

BeforeQt::BeforeQt() {
    // The form scales itself from the screen's resolution and its measured text height, as its
    // stored layout expects; Qt scaling the same window again would scale it twice.
    if (!qEnvironmentVariableIsSet("QT_ENABLE_HIGHDPI_SCALING")) {
        // Set only when unset, so a value already present in the environment still wins.
        qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    }
}

}  // namespace detail

namespace {

QIcon mainIcon() {
    QIcon icon;
    const QDir images(QStringLiteral(":/MAINICON"));
    // Each file under the resource directory becomes one size of the icon; with no files the icon
    // stays null, and Initialize then leaves the window icon alone.
    for (const QString& name : images.entryList(QDir::Files)) icon.addFile(images.filePath(name));
    return icon;
}

}  // namespace

void ShowHourglass(bool busy) {
    if (busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
    } else {
        QApplication::restoreOverrideCursor();
    }
}

std::string TitleFromExeName(std::string_view path) {
    QString name = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()));
    // lastIndexOf gives -1 when there is no '/', so mid(0) keeps the whole string.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    // indexOf gives -1 when there is no '.', and left with a negative count keeps the whole
    // string; a leading '.' leaves the name empty.
    name = name.left(name.indexOf(QLatin1Char('.')));
    if (name.isEmpty()) return {};
    // Executables here are named in small letters; a title starts with a capital.
    return (name.left(1).toUpper() + name.mid(1).toLower()).toStdString();
}

std::string ExceptionMessage(const std::exception& e) {
    std::string text = e.what();
    if (const auto* exception = dynamic_cast<const rtl::Exception*>(&e)) {
        text = exception->Message();
        for (const rtl::Exception* inner = exception->InnerException(); inner != nullptr;
             inner = inner->InnerException()) {
            // The loop walks the whole chain, so the last non-empty inner message wins; an inner
            // exception with an empty message keeps the earlier text.
            if (!inner->Message().empty()) text = inner->Message();
        }
    }
    // Compared as unsigned char: '!' and ')' sort below '.' and get no dot, while letters, digits
    // and UTF-8 bytes get one, so "Failed" becomes "Failed.".
    if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
    return text;
}

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {
    Title = TitleFromExeName(applicationFilePath().toStdString());
    Application = this;
}

TApplication::~TApplication() {
    while (!forms_.empty()) forms_.pop_back();
    Application = nullptr;
}

void TApplication::Initialize() {
    const QIcon icon = mainIcon();
    if (!icon.isNull()) setWindowIcon(icon);
}

void TApplication::adopt(std::unique_ptr<TForm> form) {
    // Only the first adopted form becomes the main form; later ones never replace it.
    if (mainForm_ == nullptr) mainForm_ = form.get();
    forms_.push_back(std::move(form));
}

int TApplication::Run() {
    if (mainForm_ == nullptr) return 1;
    mainForm_->show();
    exec();
    return 0;
}

void TApplication::HandleException(rtl::TComponent* /*sender*/) {
    const std::exception_ptr failure = std::current_exception();
    if (!failure) return;
    // Releases any mouse grab before the modal error box opens.
    if (QWidget* grabber = QWidget::mouseGrabber()) grabber->releaseMouse();
    try {
        // Rethrowing lets the catch clauses sort the current exception by type; EAbort must come
        // before std::exception because it derives from it.
        std::rethrow_exception(failure);
    } catch (const rtl::EAbort&) {
        // The silent abort: the operation has ended and that is all.
    } catch (const std::exception& e) {
        ShowException(e);
    } catch (...) {
        ShowException(rtl::Exception("Unknown exception"));
    }
}

void TApplication::ShowException(const std::exception& e) {
    MessageBoxRequest request;
    request.caption = Title;
    request.text = ExceptionMessage(e);
    request.type = TMsgDlgType::mtError;
    request.buttons = {TMsgDlgBtn::mbOK};
    CurrentDialogs().MessageBox(request);
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        // The exception is handled here and does not leave the event loop; the event counts as not
        // processed.
        HandleException(nullptr);
        return false;
    }
}

}  // namespace vcl
