/*
 * Checks how TableWidget shares its width among columns in proportion to integer weights. The
 * arithmetic is tested first, without a widget, by feeding rows of weights and widths to the
 * static columnWidths. Two further tests show a real table, resize it and read the columns back,
 * once with weights set and once without.
 */
#include "views/tablewidget.h"

#include <QHeaderView>
#include <QtTest>

class TestTableWidget : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs this with widths() by the _data suffix and runs widths() once per row.
    void widths_data();
    void widths();
    void resizeFollowsWeights();
    void noWeightsLeavesWidthsAlone();
};

void TestTableWidget::widths_data()
{
    QTest::addColumn<QList<int>>("weights");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("expected");

    const QList<int> status{20, 40, 10, 20, 40, 40};
    QTest::newRow("status table at 850 px") << status << 850 << QList<int>{100, 200, 50, 100, 200, 200};
    QTest::newRow("status table at 1700 px") << status << 1700 << QList<int>{200, 400, 100, 200, 400, 400};
    // 851 / 170 = 5.00588...: every width is truncated toward zero.
    QTest::newRow("width not a multiple is truncated") << status << 851 << QList<int>{100, 200, 50, 100, 200, 200};
    // The weights add up to 170, so weight 20 gets 900 * 20 / 170 = 105.88, cut to 105.
    QTest::newRow("status table at 900 px truncates each column")
        << status << 900 << QList<int>{105, 211, 52, 105, 211, 211};
    QTest::newRow("details table at 1200 px") << QList<int>{10, 50, 10, 50} << 1200 << QList<int>{100, 500, 100, 500};
    QTest::newRow("zero width") << status << 0 << QList<int>{0, 0, 0, 0, 0, 0};
}

void TestTableWidget::widths()
{
    QFETCH(QList<int>, weights);
    QFETCH(int, width);
    QFETCH(QList<int>, expected);
    const QList<int> actual = TableWidget::columnWidths(weights, width);
    QCOMPARE(actual, expected);
    // At 900 px the columns add up to 895, leaving 5 px, just under the limit of 6 for six
    // columns.
    int sum = 0;
    for (int w : actual)
        sum += w;
    // Together the columns are narrower than the table by less than a pixel each.
    QVERIFY(width - sum >= 0 && width - sum < weights.size());
}

void TestTableWidget::resizeFollowsWeights()
{
    TableWidget table(0, 6);
    table.setColumnWeights({20, 40, 10, 20, 40, 40});
    table.horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    // The resize events reach the handler from the viewport, so the width shared
    // among the columns is the viewport's: 850 px inside the frame.
    table.resize(850 + 2 * table.frameWidth(), 300);
    // Lets pending resize and layout events run before any width is read.
    QCoreApplication::processEvents();
    QCOMPARE(table.viewport()->width(), 850);
    const QList<int> expected = TableWidget::columnWidths(table.weights(), table.viewport()->width());
    QList<int> actual;
    for (int i = 0; i < table.columnCount(); ++i)
        actual << table.columnWidth(i);
    // Literal widths come first, since the next comparison takes its expected values from
    // columnWidths itself and would not notice an error there.
    QCOMPARE(actual, (QList<int>{100, 200, 50, 100, 200, 200}));
    QCOMPARE(actual, expected);
}

void TestTableWidget::noWeightsLeavesWidthsAlone()
{
    TableWidget table(0, 3);
    // No weights are set here, so this width must survive both the show and the resize.
    table.setColumnWidth(0, 33);
    table.show();
    QVERIFY(QTest::qWaitForWindowExposed(&table));
    table.resize(900, 200);
    QCoreApplication::processEvents();
    QCOMPARE(table.columnWidth(0), 33);
}

// Supplies a main() with the QApplication that widgets need.
QTEST_MAIN(TestTableWidget)
#include "tst_tablewidget.moc"
