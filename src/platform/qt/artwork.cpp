#include "platform/qt/artwork.h"

#include "shell/inventory.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace veltrax::platform::qt {
namespace {

using Draw = void (*)(QPainter&, double);

QIcon drawn(Draw draw) {
    QIcon icon;
    for (const int size : {16, 22, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(size / 48.0, size / 48.0);
        draw(painter, size);
        icon.addPixmap(pixmap);
    }
    return icon;
}

// A floppy disk: the interval button saves the interval.
void floppy(QPainter& p, double) {
    p.setPen(QPen(QColor(20, 30, 60), 2));
    p.setBrush(QColor(40, 70, 150));
    p.drawRoundedRect(QRectF(5, 5, 38, 38), 3, 3);
    p.setBrush(QColor(225, 230, 240));
    p.drawRect(QRectF(12, 5, 22, 13));
    p.setBrush(QColor(40, 70, 150));
    p.drawRect(QRectF(26, 7, 5, 9));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(11, 26, 26, 17));
}

// A small browser window with a title bar.
void windowFrame(QPainter& p, const QColor& body, const QColor& bar) {
    p.setPen(QPen(QColor(15, 25, 55), 2.5));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(4, 7, 40, 34), 4, 4);
    p.setBrush(bar);
    p.drawRoundedRect(QRectF(4, 7, 40, 9), 4, 4);
}

// Enabled: a blue window with a yellow tick and a pen.
void enabled(QPainter& p, double) {
    windowFrame(p, QColor(70, 130, 220), QColor(25, 60, 150));
    p.setPen(QPen(QColor(255, 210, 30), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath tick;
    tick.moveTo(12, 27);
    tick.lineTo(20, 35);
    tick.lineTo(35, 19);
    p.drawPath(tick);
    p.setPen(QPen(QColor(40, 40, 40), 1.5));
    p.setBrush(QColor(250, 250, 250));
    QPolygonF pen({QPointF(34, 44), QPointF(46, 32), QPointF(43, 29), QPointF(31, 41)});
    p.drawPolygon(pen);
}

// Disabled: a red rounded square with a white power symbol.
void disabled(QPainter& p, double) {
    p.setPen(QPen(QColor(110, 10, 10), 2));
    p.setBrush(QColor(210, 35, 35));
    p.drawRoundedRect(QRectF(4, 4, 40, 40), 9, 9);
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(13, 14, 22, 22), 120 * 16, 300 * 16);
    p.drawLine(QPointF(24, 10), QPointF(24, 24));
}

// A kill: a small window holding a red and white ball, a burst at its top right.
void kill(QPainter& p, double) {
    windowFrame(p, QColor(235, 235, 240), QColor(90, 100, 120));
    p.setPen(QPen(QColor(120, 0, 0), 1.5));
    p.setBrush(QColor(220, 30, 30));
    p.drawEllipse(QRectF(12, 20, 18, 18));
    p.setBrush(Qt::white);
    p.drawChord(QRectF(12, 20, 18, 18), 200 * 16, 140 * 16);
    QPolygonF burst;
    for (int i = 0; i < 16; ++i) {
        const double r = (i % 2 == 0) ? 12.0 : 5.5;
        const double a = i * 3.14159265 / 8.0;
        burst << QPointF(37 + r * std::cos(a), 11 + r * std::sin(a));
    }
    p.setPen(QPen(QColor(200, 60, 0), 1));
    p.setBrush(QColor(255, 200, 0));
    p.drawPolygon(burst);
    p.setBrush(QColor(235, 40, 20));
    p.drawEllipse(QPointF(37, 11), 4, 4);
}

}  // namespace

QIcon trayImage(TrayImage image) {
    switch (image) {
        case TrayImage::Toolbar:
            return drawn(floppy);
        case TrayImage::Enabled:
            return drawn(enabled);
        case TrayImage::Disabled:
            return drawn(disabled);
        case TrayImage::Kill:
            return drawn(kill);
    }
    return {};
}

QPixmap donationPicture() {
    QPixmap pixmap(110, 23);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 23);
    fill.setColorAt(0, QColor(255, 214, 90));
    fill.setColorAt(1, QColor(240, 160, 30));
    p.setPen(QPen(QColor(150, 90, 10), 1));
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(0.5, 0.5, 109, 22), 11, 11);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(12);
    p.setFont(font);
    p.setPen(QColor(40, 30, 90));
    p.drawText(QRectF(0, 0, 110, 23), Qt::AlignCenter,
               QString::fromUtf8(inventory::kDonationPictureText.data(),
                                 static_cast<qsizetype>(inventory::kDonationPictureText.size())));
    return pixmap;
}

QImage applicationIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 48.0, size / 48.0);
    // The browser window, its title bar drawn over the top of the same shape.
    QPainterPath frame;
    frame.addRoundedRect(QRectF(3, 6, 42, 36), 4, 4);
    p.setPen(QPen(QColor(0x1c, 0x37, 0x64), 2.5));
    p.setBrush(QColor(0xf4, 0xf6, 0xfb));
    p.drawPath(frame);
    p.save();
    p.setClipRect(QRectF(0, 0, 48, 15));
    p.setBrush(QColor(0x2c, 0x5f, 0xb4));
    p.drawPath(frame);
    p.restore();
    // The pop-up inside it.
    p.setPen(QPen(QColor(0x6a, 0x7b, 0x98), 1.5));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(9, 19, 22, 17));
    p.setBrush(QColor(0x6a, 0x7b, 0x98));
    p.drawRect(QRectF(9, 19, 22, 4));
    // Struck through.
    p.setPen(QPen(QColor(0xd4, 0x20, 0x20), 4.5, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QPointF(31, 31), 11, 11);
    p.drawLine(QPointF(23.2, 38.8), QPointF(38.8, 23.2));
    return image;
}

}  // namespace veltrax::platform::qt
