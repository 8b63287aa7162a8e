#pragma once
// TForm: a top-level window built from a stored description, and the owner of everything in
// it.
//
// A form's constructor reads its description: the form's own settings, then each component
// made with CreateComponent (controls and non-visual ones, in the description's order) with
// its settings, and links to other components recorded with LinkLater by the target's name.
// It ends with Loaded, which
//   1. scales the form when Scaled is on: when the screen's resolution differs from
//      PixelsPerInch, the font height first follows it; then, when the height of "0" in that
//      font differs from TextHeight, every control's position and size and the client size
//      are multiplied by the measured height and divided by TextHeight (rounded);
//   2. resolves the recorded links, so a component may name one created after it;
//   3. aligns the controls and sets the tab order;
//   4. runs OnCreate; an exception from it goes to the default exception handler and loading
//      carries on.
//
// Closing asks OnCloseQuery, when set; an exception from it is shown and keeps the form open.
//
// Ownership: owns every component it creates. Destroying the form first tells the components
// that can hear it that their owner is going (OwnerDestroying), then frees the controls, the
// newest first, then the non-visual components, the newest first.
// Threading: the GUI thread only.

#include <QColor>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/rtl/classes.h"
#include "platform/rtl/exceptions.h"
#include "platform/vcl/control.h"

namespace vcl {

using TCloseQueryEvent = std::function<void(rtl::TComponent* Sender, bool& CanClose)>;

// The face colour of buttons and dialogs.
inline const QColor clBtnFace{0xF0, 0xF0, 0xF0};

class TForm : public QWidget, public rtl::TComponent {
    Q_OBJECT

  public:
    explicit TForm(rtl::TComponent* owner);
    ~TForm() override;

    std::string Caption() const { return windowTitle().toStdString(); }
    void SetCaption(const std::string& caption);
    int ClientWidth() const { return width(); }
    int ClientHeight() const { return height(); }
    void SetClientSize(int width, int height);
    QColor Color() const { return palette().color(QPalette::Window); }
    void SetColor(QColor color);
    // The font every control inherits.
    const TFont& Font() const { return font_; }
    void SetFont(const TFont& font);

    // What the stored coordinates were made for.
    int PixelsPerInch = 96;
    int TextHeight = 13;
    bool Scaled = true;
    // False: OnCreate runs once the whole form has been built.
    bool OldCreateOrder = false;

    TNotifyEvent OnCreate;
    TCloseQueryEvent OnCloseQuery;

    rtl::TComponent* Owner() const { return owner_; }
    // Owned components in creation order.
    int ComponentCount() const { return static_cast<int>(components_.size()); }
    rtl::TComponent* Components(int index) const;
    // Null when no component of that name (compared without regard to case) is owned.
    rtl::TComponent* FindComponent(const std::string& name) const;
    std::vector<TControl*> Controls() const;

    // OnCloseQuery's answer: whether the form may close now.
    bool CloseQuery();

  protected:
    // Reading the description: controls are made as (this form, name), other components as
    // (name).
    template <class T>
    T* CreateComponent(std::string name);
    // Calls `link` with the component named `target` once every component exists.
    template <class T>
    void LinkLater(std::string target, std::function<void(T&)> link);
    void Loaded();

    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    struct Owned {
        std::unique_ptr<rtl::TComponent> component;
        TControl* control = nullptr;
        std::function<void()> ownerDestroying;
    };

    void scaleToScreen();
    void scaleBy(int m, int d);
    void alignControls();
    void setTabOrder();

    rtl::TComponent* owner_;
    std::vector<Owned> components_;
    std::vector<std::function<void()>> links_;
    TFont font_;
};

template <class T>
T* TForm::CreateComponent(std::string name) {
    Owned owned;
    T* component = nullptr;
    if constexpr (std::is_base_of_v<TControl, T>) {
        auto made = std::make_unique<T>(this, std::move(name));
        component = made.get();
        owned.control = component;
        owned.component = std::move(made);
    } else {
        auto made = std::make_unique<T>(std::move(name));
        component = made.get();
        owned.component = std::move(made);
    }
    if constexpr (requires(T & t) { t.OwnerDestroying(); }) {
        owned.ownerDestroying = [component] { component->OwnerDestroying(); };
    }
    components_.push_back(std::move(owned));
    return component;
}

template <class T>
void TForm::LinkLater(std::string target, std::function<void(T&)> link) {
    links_.push_back([this, target = std::move(target), link = std::move(link)] {
        T* component = dynamic_cast<T*>(FindComponent(target));
        if (component == nullptr) {
            throw rtl::EInvalidOperation(
                rtl::Format("%s: no component %s to link to", {Name, target}));
        }
        link(*component);
    });
}

}  // namespace vcl
