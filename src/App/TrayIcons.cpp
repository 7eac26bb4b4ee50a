#include "App/TrayIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace TrayIcons {

namespace {
void drawWaveform(QPainter& p, const QRectF& area) {
    const double heights[] = {0.3, 0.6, 1.0, 0.6, 0.3};
    const double step = area.width() / 5.0;
    for (int i = 0; i < 5; ++i) {
        const double h = area.height() * heights[i];
        const double x = area.left() + step * (i + 0.5);
        p.drawLine(QPointF(x, area.center().y() - h / 2), QPointF(x, area.center().y() + h / 2));
    }
}

// One pass of a symbol: strokes and fills in `ink`, the cut-outs inside fills in `paper`, every
// line `widen` wider than its own width.
void drawSymbol(QPainter& p, const QString& symbol, double s, const QColor& ink, const QColor& paper, double widen) {
    const auto pen = [&](const QColor& colour, double width) {
        return QPen(colour, width + widen, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    };
    p.setPen(pen(ink, s / 12.0));
    p.setBrush(Qt::NoBrush);
    const QRectF inner(s * 0.2, s * 0.2, s * 0.6, s * 0.6);
    const QRectF circle(s * 0.06, s * 0.06, s * 0.88, s * 0.88);

    if (symbol == QLatin1String("waveform.circle.fill")) {
        p.setBrush(ink);
        p.drawEllipse(circle);
        p.setPen(pen(paper, s / 12.0));
        drawWaveform(p, inner);
    } else if (symbol == QLatin1String("mic.fill")) {
        p.setBrush(ink);
        p.drawRoundedRect(QRectF(s * 0.36, s * 0.08, s * 0.28, s * 0.5), s * 0.14, s * 0.14);
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(s * 0.24, s * 0.3, s * 0.52, s * 0.44), 180 * 16, 180 * 16);
        p.drawLine(QPointF(s * 0.5, s * 0.74), QPointF(s * 0.5, s * 0.9));
    } else if (symbol == QLatin1String("waveform.badge.minus")) {
        drawWaveform(p, QRectF(s * 0.05, s * 0.15, s * 0.6, s * 0.7));
        p.drawLine(QPointF(s * 0.7, s * 0.8), QPointF(s * 0.95, s * 0.8));
    } else if (symbol == QLatin1String("ellipsis.circle")) {
        p.drawEllipse(circle);
        p.setBrush(ink);
        for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(s * 0.5 + i * s * 0.2, s * 0.5), s * 0.04, s * 0.04);
    } else if (symbol == QLatin1String("checkmark.circle.fill")) {
        p.setBrush(ink);
        p.drawEllipse(circle);
        p.setPen(pen(paper, s / 10.0));
        p.drawPolyline(
            QPolygonF({QPointF(s * 0.3, s * 0.5), QPointF(s * 0.45, s * 0.65), QPointF(s * 0.72, s * 0.36)}));
    } else if (symbol == QLatin1String("exclamationmark.triangle.fill")) {
        p.setBrush(ink);
        p.drawPolygon(QPolygonF({QPointF(s * 0.5, s * 0.08), QPointF(s * 0.94, s * 0.9), QPointF(s * 0.06, s * 0.9)}));
        p.setPen(pen(paper, s / 10.0));
        p.drawLine(QPointF(s * 0.5, s * 0.38), QPointF(s * 0.5, s * 0.62));
        p.drawPoint(QPointF(s * 0.5, s * 0.77));
    } else {
        drawWaveform(p, QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
    }
}

// The tray's panel may be dark (GNOME's top bar, most KDE panels) or light, and neither desktop
// recolours a tray item's own pixmap: the symbol is light with a dark rim, seen on either.
QPixmap draw(const QString& symbol, int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor dark(0x1c, 0x1c, 0x1e);
    const double s = size * 0.92;  // room for the rim
    p.translate(size * 0.04, size * 0.04);
    drawSymbol(p, symbol, s, dark, dark, std::max(2.0, size / 11.0));
    drawSymbol(p, symbol, s, Qt::white, dark, 0);
    return pixmap;
}
}  // namespace

QIcon icon(const QString& symbol) {
    QIcon result;
    for (int size : {16, 22, 32, 48}) result.addPixmap(draw(symbol, size));
    return result;
}

}  // namespace TrayIcons
