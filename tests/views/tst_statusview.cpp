#include "app/mainwindow.h"
#include "../app/guitestsupport.h"
#include "views/statuscolors.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QTableWidget>
#include <QtTest>

#include <memory>

using Words = std::vector<std::string>;
Q_DECLARE_METATYPE(Words)

// The status filters and the File Status table, against a store that records
// every status query.
class TestStatusView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void filterBoxes();
    void tableSetUp();
    void wordOrderFollowsQueryOrder_data();
    void wordOrderFollowsQueryOrder();
    void noneCheckedAsksNothing();
    void rowsAndColours();
    void failedQueryIsReported();
    void sortsByTextCaseSensitively();

private:
    QCheckBox* box(const QString& word) const
    {
        return window->findChild<QCheckBox*>(word.toLower() + QStringLiteral("CheckBox"));
    }
    QTableWidget* table() const { return window->findChild<QTableWidget*>(QStringLiteral("statusTable")); }

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<MainWindow> window;
    FakeDataModel* fake = nullptr;
};

void TestStatusView::initTestCase()
{
    settings = std::make_unique<TestSettings>();
}

void TestStatusView::init()
{
    TestSettings::clear();
    fake = new FakeDataModel;
    window = std::make_unique<MainWindow>(fake);
}

void TestStatusView::cleanup()
{
    window.reset();
}

void TestStatusView::filterBoxes()
{
    QStringList texts;
    for (QCheckBox* b : window->findChild<QWidget*>(QStringLiteral("statusFiltersGroup"))->findChildren<QCheckBox*>())
        texts << b->text();
    QCOMPARE(texts, (QStringList{"New", "Match", "Changed", "Deleted", "Renamed"}));
    const QMap<QString, QString> styles{{"New", "background-color:#ff9933;"},
                                        {"Match", "background-color:#00ff80;"},
                                        {"Changed", "background-color:#ff6464;"},
                                        {"Deleted", "background-color:#ff4646;"},
                                        {"Renamed", "background-color:#ffff00;"}};
    for (auto it = styles.cbegin(); it != styles.cend(); ++it) {
        QVERIFY(box(it.key())->isChecked());
        QCOMPARE(box(it.key())->styleSheet(), it.value());
        QCOMPARE(box(it.key())->sizePolicy(), QSizePolicy());
    }
}

void TestStatusView::tableSetUp()
{
    QTableWidget* t = table();
    QCOMPARE(t->columnCount(), 6);
    QStringList headers;
    for (int i = 0; i < t->columnCount(); ++i)
        headers << t->horizontalHeaderItem(i)->text();
    QCOMPARE(headers, (QStringList{"File", "Hash", "Status", "Modified Date", "Previous Hash", "Virus Total"}));
    QVERIFY(t->isSortingEnabled());
    QCOMPARE(t->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(t->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(t->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(t->verticalHeader()->isHidden());
    QCOMPARE(t->horizontalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
}

void TestStatusView::wordOrderFollowsQueryOrder_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<Words>("expected");
    QTest::newRow("checked in filter order")
        << QStringList{"New", "Match", "Deleted"} << Words{"New", "Match", "Deleted"};
    QTest::newRow("checked in reverse order")
        << QStringList{"Deleted", "Match", "New"} << Words{"New", "Match", "Deleted"};
    QTest::newRow("renamed before changed") << QStringList{"Renamed", "Changed"} << Words{"Changed", "Renamed"};
    QTest::newRow("all five in a shuffled order") << QStringList{"Match", "Renamed", "Deleted", "New", "Changed"}
                                                  << Words{"New", "Changed", "Renamed", "Match", "Deleted"};
}

void TestStatusView::wordOrderFollowsQueryOrder()
{
    QFETCH(QStringList, clicks);
    QFETCH(Words, expected);
    for (const QString& w : statusFilterOrder())
        box(w)->setChecked(false);
    fake->queries.clear();
    for (const QString& w : clicks)
        box(w)->click();
    QCOMPARE(fake->queries.size(), clicks.size());
    QCOMPARE(fake->queries.last(), expected);
}

void TestStatusView::noneCheckedAsksNothing()
{
    fake->rows = {{"/x/a.txt", "h1", "New", "", "", ""}};
    box(QStringLiteral("New"))->toggle();
    QCOMPARE(table()->rowCount(), 1);
    const int before = fake->queries.size();
    for (const char* w : {"Match", "Changed", "Deleted", "Renamed"})
        box(QLatin1String(w))->setChecked(false);
    QCOMPARE(fake->queries.size(), before + 3);
    QCOMPARE(table()->rowCount(), 0);
    // Unchecking the last checked box empties the table without a query.
    box(QStringLiteral("New"))->setChecked(true);
    QCOMPARE(table()->rowCount(), 1);
    const int withOne = fake->queries.size();
    box(QStringLiteral("New"))->setChecked(false);
    QCOMPARE(fake->queries.size(), withOne);
    QCOMPARE(table()->rowCount(), 0);
}

void TestStatusView::rowsAndColours()
{
    fake->rows = {
        {"/one/dir/a.exe", "aaaa", "New", "1 May 2024 10:00:00", "", "internal"},
        {"/two/dir/a.exe", "bbbb", "Changed", "2 May 2024 10:00:00", "aaaa", ""},
        {"/x/b.txt", "cccc", "Strange", "", "", ""},
        {"/x/c.txt", "dddd", "Match", "", "", ""},
        {"/x/d.txt", "eeee", "Deleted", "", "", ""},
        {"/x/e.txt", "ffff", "Renamed", "", "", ""},
    };
    box(QStringLiteral("New"))->toggle();
    QTableWidget* t = table();
    QCOMPARE(t->rowCount(), 6);
    QVERIFY(t->isSortingEnabled());
    for (int r = 0; r < t->rowCount(); ++r) {
        const QString hash = t->item(r, 1)->text();
        const auto source = std::find_if(fake->rows.begin(), fake->rows.end(),
                                         [&](const auto& row) { return QString::fromStdString(row[1]) == hash; });
        QVERIFY(source != fake->rows.end());
        QCOMPARE(t->item(r, 0)->text(), QFileInfo(QString::fromStdString((*source)[0])).fileName());
        for (int j = 1; j < 6; ++j)
            QCOMPARE(t->item(r, j)->text(), QString::fromStdString((*source)[j]));
        const QString status = t->item(r, 2)->text();
        const QColor expected = statusColor(status);
        if (expected.isValid())
            QCOMPARE(t->item(r, 2)->background().color(), expected);
        else
            QCOMPARE(t->item(r, 2)->background().style(), Qt::NoBrush);
        for (int j : {0, 1, 3, 4, 5})
            QCOMPARE(t->item(r, j)->background().style(), Qt::NoBrush);
    }
    QCOMPARE(statusColor(QStringLiteral("New")), QColor(255, 153, 51));
    QCOMPARE(statusColor(QStringLiteral("Renamed")).name(), QStringLiteral("#ffff00"));
}

void TestStatusView::failedQueryIsReported()
{
    fake->rows = {{"/x/a.txt", "h1", "New", "", "", ""}};
    fake->failQuery = true;
    ModalCatcher catcher;
    box(QStringLiteral("Match"))->toggle();
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("Message"));
    QCOMPARE(catcher.boxes[0].text, QStringLiteral("statusQuery failed"));
    QCOMPARE(table()->rowCount(), 0);
    QVERIFY(table()->isSortingEnabled());
}

void TestStatusView::sortsByTextCaseSensitively()
{
    fake->rows = {{"/x/b.txt", "2", "New", "", "", ""},
                  {"/x/B.txt", "1", "New", "", "", ""},
                  {"/x/a.txt", "3", "New", "", "", ""}};
    box(QStringLiteral("New"))->toggle();
    QTableWidget* t = table();
    t->sortItems(0, Qt::AscendingOrder);
    QStringList names;
    for (int r = 0; r < t->rowCount(); ++r)
        names << t->item(r, 0)->text();
    QCOMPARE(names, (QStringList{"B.txt", "a.txt", "b.txt"}));
    // A refill keeps the chosen order; an edited cell sorts by its new text.
    box(QStringLiteral("New"))->toggle();
    QStringList refilled;
    for (int r = 0; r < t->rowCount(); ++r)
        refilled << t->item(r, 0)->text();
    QCOMPARE(refilled, names);
    t->item(0, 0)->setText(QStringLiteral("z.txt"));
    t->sortItems(0, Qt::AscendingOrder);
    QCOMPARE(t->item(2, 0)->text(), QStringLiteral("z.txt"));
    t->sortItems(1, Qt::DescendingOrder);
    QCOMPARE(t->item(0, 1)->text(), QStringLiteral("3"));
}

QTEST_MAIN(TestStatusView)
#include "tst_statusview.moc"
