/*
 * Carries out the form described in form.h: construction sets the button-face background and the
 * default font, Loaded runs scaling, links, alignment, tab order and OnCreate in that order, and
 * the resize and close handlers keep right-aligned controls placed and route closing through
 * CloseQuery. Ownership, lookup, Controls() and destruction all walk the one components_ list.
 */
#include "platform/vcl/form.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

#include "platform/vcl/application.h"

namespace vcl {

namespace {

// Logical vertical DPI of the primary screen, rounded; 96 when Qt reports no primary screen.
int screenPixelsPerInch() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? static_cast<int>(std::lround(screen->logicalDotsPerInchY())) : 96;
}

}  // namespace

TForm::TForm(rtl::TComponent* owner) : owner_(owner) {
    setAutoFillBackground(true);
    SetColor(clBtnFace);
    SetFont(font_);
}

TForm::~TForm() {
    for (Owned& owned : components_) {
        if (owned.ownerDestroying) owned.ownerDestroying();
    }
    // Controls first, while the components whose data they show are still there.
    for (auto it = components_.rbegin(); it != components_.rend(); ++it) {
        if (it->control != nullptr) it->component.reset();
    }
    // The controls are already null here, so this frees the non-visual components; resetting a
    // null pointer does nothing.
    for (auto it = components_.rbegin(); it != components_.rend(); ++it) it->component.reset();
}

void TForm::SetCaption(const std::string& caption) {
    setWindowTitle(QString::fromStdString(caption));
}

void TForm::SetClientSize(int width, int height) {
    resize(width, height);
    // A hidden window hears of its new size only when it is shown.
    alignControls();
}

void TForm::SetColor(QColor color) {
    QPalette p = palette();
    p.setColor(QPalette::Window, color);
    setPalette(p);
}

void TForm::SetFont(const TFont& font) {
    font_ = font;
    setFont(font_.ToQFont());
    QPalette p = palette();
    p.setColor(QPalette::WindowText, font_.Color);
    setPalette(p);
}

rtl::TComponent* TForm::Components(int index) const {
    // at() throws std::out_of_range past the end; a negative index becomes a huge size_t and
    // throws too.
    return components_.at(static_cast<std::size_t>(index)).component.get();
}

rtl::TComponent* TForm::FindComponent(const std::string& name) const {
    for (const Owned& owned : components_) {
        if (owned.component != nullptr && rtl::SameText(owned.component->Name, name)) {
            return owned.component.get();
        }
    }
    return nullptr;
}

std::vector<TControl*> TForm::Controls() const {
    std::vector<TControl*> controls;
    for (const Owned& owned : components_) {
        if (owned.control != nullptr) controls.push_back(owned.control);
    }
    return controls;
}

void TForm::Loaded() {
    if (Scaled) scaleToScreen();
    // Moving the links out leaves links_ empty, so they never run twice; a link that throws leaves
    // Loaded before OnCreate runs.
    const std::vector<std::function<void()>> links = std::move(links_);
    links_.clear();
    for (const auto& link : links) link();
    alignControls();
    setTabOrder();
    try {
        if (OnCreate) OnCreate(this);
    } catch (...) {
        Application->HandleException(this);
    }
}

void TForm::scaleToScreen() {
    const int ppi = screenPixelsPerInch();
    if (ppi != PixelsPerInch) {
        TFont font = font_;
        // E.g. a Height of 16 made for 96 ppi becomes 20 on a 120 ppi screen.
        font.Height = MulDiv(font.Height, ppi, PixelsPerInch);
        SetFont(font);
        PixelsPerInch = ppi;
    }
    const int measured = TextHeightOf(font());
    if (measured != TextHeight) {
        // E.g. a measured 16 against a TextHeight of 13 turns a client width of 400 into 492.
        scaleBy(measured, TextHeight);
        TextHeight = measured;
    }
}

void TForm::scaleBy(int m, int d) {
    for (TControl* control : Controls()) control->ChangeScale(m, d);
    SetClientSize(MulDiv(ClientWidth(), m, d), MulDiv(ClientHeight(), m, d));
}

void TForm::alignControls() {
    for (TControl* control : Controls()) {
        if (control->Align == TAlign::alRight) {
            // Only alRight is handled: the control keeps its width and fills the client height at
            // the right edge, e.g. width 100 in a 400x300 client gives (300, 0, 100, 300).
            control->SetBounds(ClientWidth() - control->Width(), 0, control->Width(),
                               ClientHeight());
        }
    }
}

void TForm::setTabOrder() {
    std::vector<TControl*> stops;
    for (TControl* control : Controls()) {
        if (control->TabOrder >= 0) {
            stops.push_back(control);
        } else {
            // A negative TabOrder takes the control out of keyboard focus entirely.
            control->Widget().setFocusPolicy(Qt::NoFocus);
        }
    }
    // Stable, so equal TabOrder values keep creation order.
    std::stable_sort(stops.begin(), stops.end(), [](const TControl* a, const TControl* b) {
        return a->TabOrder < b->TabOrder;
    });
    for (std::size_t i = 1; i < stops.size(); ++i) {
        QWidget::setTabOrder(&stops[i - 1]->Widget(), &stops[i]->Widget());
    }
}

void TForm::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    alignControls();
}

bool TForm::CloseQuery() {
    bool canClose = true;
    try {
        if (OnCloseQuery) OnCloseQuery(this, canClose);
    } catch (...) {
        canClose = false;
        Application->HandleException(this);
    }
    return canClose;
}

void TForm::closeEvent(QCloseEvent* event) {
    event->setAccepted(CloseQuery());
}

}  // namespace vcl
