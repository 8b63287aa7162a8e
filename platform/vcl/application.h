#pragma once
// TApplication: the program's application object, and its default exception handler.
//
//   vcl::TApplication application(argc, argv);   // sets the global Application
//   Application->Initialize();
//   Application->MainFormOnTaskBar = true;
//   Application->CreateForm(Form2);              // the first form becomes the main form
//   return Application->Run();                   // shows it, runs the loop, 0 at the end
//
// The default exception handler (HandleException) is where every failure ends: an exception
// that escapes an event handler, the processing of a Qt event (notify) or a form's OnCreate.
// The silent abort shows nothing. Anything else is shown in a modal error box, captioned with
// Title, with the critical icon and one OK button (see ExceptionMessage for the text); then
// control returns to whoever caught it and the program goes on.
//
// Ownership: owns its forms and frees them, newest first, when it is destroyed.
// Threading: the GUI thread only; one instance per process.

#include <QApplication>

#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/vcl/form.h"

namespace vcl {

namespace detail {
// Settings that Qt reads only while QApplication is being constructed.
struct BeforeQt {
    BeforeQt();
};
}  // namespace detail

class TApplication : private detail::BeforeQt, public QApplication, public rtl::TComponent {
  public:
    // Title is taken from the executable's name (TitleFromExeName).
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    std::string Title;
    // The main form owns the task-bar entry; kept for the start-up code, X11 has no
    // separate application window to hide.
    bool MainFormOnTaskBar = false;

    // Gives every window the executable's icon (the resource ":/MAINICON", one image per size).
    void Initialize();

    // Makes a form owned by the application; the first one becomes the main form. `reference`
    // is set before the form's construction begins, and reset to null when the construction
    // fails, whose exception then goes to the default handler.
    template <class T>
    void CreateForm(T*& reference);

    // Shows the main form and processes events until it closes; returns the exit code: 0, or 1
    // when there is no main form to show.
    int Run();
    TForm* MainForm() const { return mainForm_; }

    // The default exception handler, for the exception being handled: call it in a catch block.
    void HandleException(rtl::TComponent* sender);
    void ShowException(const std::exception& e);

    bool notify(QObject* receiver, QEvent* event) override;

  private:
    void adopt(std::unique_ptr<TForm> form);

    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
};

// The one application object, set while it exists.
extern TApplication* Application;

// Shows the hourglass over every window while `busy`, and takes it away again; calls nest. The
// program hands it to dbx::TSQLConnection::SetHourglassHook, so a connection that opens shows it.
void ShowHourglass(bool busy);

// The hourglass for as long as it lives.
class THourglass {
  public:
    THourglass() { ShowHourglass(true); }
    ~THourglass() { ShowHourglass(false); }
    THourglass(const THourglass&) = delete;
    THourglass& operator=(const THourglass&) = delete;
};

// The executable's name without its directory, cut at its first ".", with its first character
// upper-cased and every other one lower-cased: "/opt/bin/DEMO.EXE" gives "Demo", "tovimar"
// gives "Tovimar".
std::string TitleFromExeName(std::string_view path);

// The text the error box shows: the message of the innermost nested exception that has a
// non-empty one (else the outer message), with "." appended when its last character's code is
// greater than that of ".". "Failed" becomes "Failed."; "Done.", "Stop!" and "(n)" stay.
std::string ExceptionMessage(const std::exception& e);

template <class T>
void TApplication::CreateForm(T*& reference) {
    static_assert(std::is_base_of_v<TForm, T>);
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    // The reference must be there while the form is built: OnCreate may already use it.
    void* memory = ::operator new(sizeof(T));
    reference = static_cast<T*>(memory);
    T* form = nullptr;
    try {
        form = new (memory) T(this);
    } catch (...) {
        reference = nullptr;
        ::operator delete(memory);
        HandleException(this);
        return;
    }
    reference = form;
    adopt(std::unique_ptr<TForm>(form));
}

}  // namespace vcl
