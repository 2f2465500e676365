/*
 * Shares the table's width among its columns on each resize event; new weights are only stored and
 * take effect at the next one.
 */
#include "views/tablewidget.h"

#include <QResizeEvent>

TableWidget::TableWidget(int rows, int columns, QWidget* parent) : QTableWidget(rows, columns, parent) {}

void TableWidget::setColumnWeights(const QList<int>& weights)
{
    columnWeights = weights;
}

QList<int> TableWidget::columnWidths(const QList<int>& weights, int width)
{
    QList<int> widths;
    long long sum = 0;
    for (int w : weights)
        sum += w;
    if (sum <= 0)
        return widths;
    // Truncation can leave pixels over, never too many: weights 1, 2, 1 at width 402 give unit
    // 100.5 and widths 100, 201, 100, one short.
    const double unit = static_cast<double>(width) / static_cast<double>(sum);
    for (int w : weights)
        widths.append(static_cast<int>(w * unit));
    return widths;
}

void TableWidget::resizeEvent(QResizeEvent* event)
{
    if (!columnWeights.isEmpty()) {
        const QList<int> widths = columnWidths(columnWeights, event->size().width());
        for (int i = 0; i < columnCount() && i < widths.size(); ++i)
            setColumnWidth(i, widths[i]);
    }
    QTableWidget::resizeEvent(event);
}
