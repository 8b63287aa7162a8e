/*
 * Holds the integer scaling helper MulDiv, the conversion of a stored TFont to a Qt font, and
 * TControl's bounds and scaling, which all act through the concrete widget.
 */
#include "platform/vcl/control.h"

#include <QFontDatabase>
#include <QFontMetrics>

#include <cstdlib>

namespace vcl {

int MulDiv(int number, int numerator, int denominator) {
    long long product = static_cast<long long>(number) * numerator;
    long long divisor = denominator;
    // Moves the sign onto the product so that the rounding below always divides by a positive
    // number.
    if (divisor < 0) {
        product = -product;
        divisor = -divisor;
    }
    // Rounds the magnitude half away from zero: MulDiv(5, 3, 2) gives (2·15 + 2) / 4 = 8, so 7.5
    // becomes 8, and MulDiv(-5, 3, 2) gives -8.
    const long long quotient = (2 * std::llabs(product) + divisor) / (2 * divisor);
    return static_cast<int>(product < 0 ? -quotient : quotient);
}

QFont TFont::ToQFont() const {
    const QString wanted = QString::fromStdString(Name);
    bool usable = QFontDatabase::hasFamily(wanted);
    for (const QString& family : QFontDatabase::families()) {
        // A family with the wanted name's prefix and this tag rules the wanted family out, even
        // when hasFamily found it.
        if (family.startsWith(wanted) && family.contains(QStringLiteral("[Wine]"))) usable = false;
    }
    QFont font = usable ? QFont(wanted) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setStyleHint(QFont::SansSerif);
    // The sign of Height is dropped: -11 and 11 both give an 11-pixel font.
    font.setPixelSize(std::abs(Height));
    return font;
}

int TextHeightOf(const QFont& font) {
    return QFontMetrics(font).size(Qt::TextSingleLine, QStringLiteral("0")).height();
}

void TControl::SetBounds(int left, int top, int width, int height) {
    Widget().setGeometry(left, top, width, height);
}

void TControl::ChangeScale(int m, int d) {
    SetBounds(MulDiv(Left(), m, d), MulDiv(Top(), m, d), MulDiv(Width(), m, d),
              MulDiv(Height(), m, d));
}

}  // namespace vcl
