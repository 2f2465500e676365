#pragma once

#include <QTableWidget>
#include <QList>

// A table widget that shares its width among its columns in proportion to
// integer weights, recomputed on every resize. Used on the GUI thread only.
class TableWidget : public QTableWidget
{
    Q_OBJECT

public:
    TableWidget(int rows, int columns, QWidget* parent = nullptr);

    // One weight per column; an empty list leaves the widths alone.
    void setColumnWeights(const QList<int>& weights);
    const QList<int>& weights() const { return columnWeights; }

    // The width of each column for a table width w: weight * (w / sum), truncated.
    static QList<int> columnWidths(const QList<int>& weights, int width);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QList<int> columnWeights;
};
