#pragma once

#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QWidget>

// The texts of the shown labels under `root` that do not fit the rectangle their label got or
// that a widget around it clips: cut at the edge, or laid out as markup (a label that reads "<b>x</b>" as markup is
// given the width of a bold x, too narrow for the text it holds).
inline QStringList labelsNotShownWhole(const QWidget* root) {
    QStringList cut;
    for (const QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull()) continue;
        const QFontMetrics metrics(label->font());
        const QRect box = label->contentsRect();
        bool fits;
        if (label->wordWrap()) {
            const QRect needed = metrics.boundingRect(QRect(0, 0, box.width(), 1 << 20),
                                                      Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, label->text());
            fits = needed.width() <= box.width() + 1 && needed.height() <= box.height() + 1;
        } else {
            fits = metrics.horizontalAdvance(label->text()) <= box.width() + 1 && metrics.height() <= box.height() + 1;
        }
        // Whole inside every widget around it, too (a card narrower than its text clips it); what
        // a scrolling page holds may lie above or below its viewport, where scrolling brings it.
        for (const QWidget* inner = label; fits && inner->parentWidget(); inner = inner->parentWidget()) {
            const QWidget* outer = inner->parentWidget();
            const QRect box(label->mapTo(outer, QPoint(0, 0)), label->size());
            if (outer->objectName() == QLatin1String("qt_scrollarea_viewport")) {
                // The views scroll up and down only: the width is all there is.
                fits = box.left() >= -1 && box.right() <= outer->width() + 1;
                break;
            }
            if (!outer->rect().adjusted(-1, -1, 1, 1).contains(box)) fits = false;
            if (outer == root) break;
        }
        if (!fits) cut << label->text();
    }
    return cut;
}
