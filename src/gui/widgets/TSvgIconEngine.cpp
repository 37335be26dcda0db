// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TSvgIconEngine.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>

#include <cmath>

namespace zentik {

// Renders an icon's SVG at the exact pixel size wanted and keeps the drawing in Qt's pixmap cache.
// Painting turns the logical rectangle into device pixels, so 16 wide at scale 1.5 asks for 24,
// and then goes through the same cached path as a direct request. Disabled and selected looks are
// made from the plain drawing at each request.
void TSvgIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) {
    const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QSize pixels(static_cast<int>(std::lround(rect.width() * scale)),
                       static_cast<int>(std::lround(rect.height() * scale)));
    painter->drawPixmap(rect, pixmap(pixels, mode, state));
}

// `size` counts device pixels: QIcon asks for the drawing of a high-density screen at its pixels.
QPixmap TSvgIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State) {
    if (size.isEmpty())
        return {};
    // The mode is left out of the key because what is cached is the plain drawing, before any
    // style effect.
    const QString key = QStringLiteral("zentik-svg:%1:%2x%3").arg(FResource).arg(size.width()).arg(size.height());
    QPixmap drawn;
    if (!QPixmapCache::find(key, &drawn)) {
        drawn = QPixmap(size);
        drawn.fill(Qt::transparent);
        QPainter painter(&drawn);
        QSvgRenderer(FResource).render(&painter);
        painter.end();
        QPixmapCache::insert(key, drawn);
    }
    // Without a QApplication there is no style to ask, so the plain drawing serves for each mode.
    if (mode == QIcon::Normal || mode == QIcon::Active || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return drawn;
    // Disabled and selected as the style shows any other icon so.
    QStyleOption option;
    option.palette = QApplication::palette();
    return QApplication::style()->generatedIconPixmap(mode, drawn, &option);
}

QList<QSize> TSvgIconEngine::availableSizes(QIcon::Mode, QIcon::State) {
    return {{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}};
}

} // namespace zentik
