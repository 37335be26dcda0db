// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QIconEngine>
#include <QString>

namespace zentik {

// An icon drawn from an SVG image at each size it is asked for, when it is first asked for: an icon that is never
// shown costs nothing, and every size is drawn sharp rather than scaled from another. The drawings are kept in
// QPixmapCache. The sizes it names are those the notification area may ask for.
class TSvgIconEngine : public QIconEngine {
public:
    explicit TSvgIconEngine(QString resource) : FResource(std::move(resource)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
    QIconEngine* clone() const override { return new TSvgIconEngine(FResource); }
    QString key() const override { return QStringLiteral("TSvgIconEngine"); }

private:
    QString FResource;
};

} // namespace zentik
