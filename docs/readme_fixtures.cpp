// Draws the pictures the README's screenshots show: three opaque ones with the colour changing
// from pixel to pixel as in a photograph, and one with transparency (a disc that fades out
// towards its edge, with a clear hole), each a PNG in the folder given.
//
//   readme-fixtures DIR

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRadialGradient>

#include <cmath>
#include <cstdio>

namespace {

QImage landscape(int width, int height, int seed) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double sky = double(y) / height;
            const double hill =
                height * (0.55 + 0.12 * std::sin(x * 0.013 + seed) + 0.05 * std::sin(x * 0.05));
            QColor c = y < hill ? QColor::fromHsvF(0.58 - 0.05 * seed, 0.5 - 0.3 * sky, 0.95)
                                : QColor::fromHsvF(0.25 + 0.04 * seed, 0.7, 0.35 + 0.3 * sky);
            image.setPixelColor(x, y, c);
        }
    }
    return image;
}

QImage fadingDisc(int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QRadialGradient fade(size / 2.0, size / 2.0, size / 2.0);
    fade.setColorAt(0.0, QColor(230, 60, 40, 255));
    fade.setColorAt(0.6, QColor(250, 170, 30, 200));
    fade.setColorAt(1.0, QColor(250, 220, 60, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fade);
    painter.drawEllipse(0, 0, size, size);
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    painter.drawEllipse(size * 3 / 8, size * 3 / 8, size / 4, size / 4);
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication::setAttribute(Qt::AA_PluginApplication);
    if (argc != 2) {
        std::fprintf(stderr, "usage: readme-fixtures DIR\n");
        return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[1]);
    bool ok = true;
    for (int seed = 0; seed < 3; ++seed) {
        ok = landscape(640, 420, seed)
                 .save(dir + QStringLiteral("/landscape-%1.png").arg(seed + 1)) &&
             ok;
    }
    ok = fadingDisc(360).save(dir + "/disc-with-alpha.png") && ok;
    return ok ? 0 : 1;
}
