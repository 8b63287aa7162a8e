// tovimar-icons DIR SIZE...: draws the program's icon at each SIZE into DIR/SIZE.png. The
// icon is a framed landscape with a table strip along its right edge, like the window.

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <cstdlib>

namespace {

// Drawn on a 256-unit canvas; below 32 pixels the table's lines would only blur.
QImage drawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // The drawing is laid out on a 256-unit square; at size 64 the factor is 0.25, so the frame's
    // 12-unit pen comes out 3 pixels wide.
    p.scale(size / 256.0, size / 256.0);

    const QRectF frame(8, 24, 240, 208);
    p.setPen(QPen(QColor(0x2B, 0x3A, 0x55), 12));
    p.setBrush(QColor(0xF0, 0xF0, 0xF0));
    p.drawRoundedRect(frame, 20, 20);

    // The landscape takes the left part of the frame, and the table strip starts at 184, leaving a
    // 12-unit gap after the picture's right edge at 172.
    const QRectF picture(24, 40, 148, 176);
    QLinearGradient sky(picture.topLeft(), picture.bottomLeft());
    sky.setColorAt(0, QColor(0x4F, 0x9D, 0xE8));
    sky.setColorAt(1, QColor(0xBF, 0xE1, 0xFF));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawRect(picture);

    p.setBrush(QColor(0xFF, 0xC8, 0x2E));
    p.drawEllipse(QPointF(70, 86), 24, 24);

    QPainterPath hills;
    hills.moveTo(picture.left(), 180);
    hills.quadTo(80, 120, 130, 170);
    hills.quadTo(150, 150, picture.right(), 160);
    // The path closes along the picture's bottom edge, so the hills fill everything below the
    // curve.
    hills.lineTo(picture.bottomRight());
    hills.lineTo(picture.bottomLeft());
    hills.closeSubpath();
    p.setBrush(QColor(0x3F, 0x9B, 0x4A));
    p.drawPath(hills);

    const QRectF table(184, 40, 48, 176);
    p.setBrush(Qt::white);
    p.drawRect(table);
    p.setBrush(QColor(0x2B, 0x3A, 0x55));
    // The table's dark header band is 28 units high.
    p.drawRect(QRectF(table.left(), table.top(), table.width(), 28));
    if (size >= 32) {
        p.setPen(QPen(QColor(0x9A, 0xA5, 0xB8), 6));
        for (int row = 1; row <= 4; ++row) {
            // This leaves 148 units under the header, split into five rows of 29.6 each; the lines
            // fall at y = 97.6, 127.2, 156.8 and 186.4.
            const double y = table.top() + 28 + row * 29.6;
            p.drawLine(QPointF(table.left(), y), QPointF(table.right(), y));
        }
    }
    return image;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Exits with 2 on wrong usage and with 1 when a directory or file cannot be made.
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR SIZE...\n", argv[0]);
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    // mkpath also succeeds when the directory already exists.
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "%s: cannot make %s\n", argv[0], argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        // atoi gives 0 for text that is not a number, such as "abc", so the size check below
        // rejects it.
        const int size = std::atoi(argv[i]);
        const QString path = dir + QStringLiteral("/%1.png").arg(size);
        // The first size that fails stops the run; files already written for earlier sizes stay.
        if (size <= 0 || !drawIcon(size).save(path, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], qPrintable(path));
            return 1;
        }
    }
    return 0;
}
