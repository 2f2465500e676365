#include "../app/guitestsupport.h"
#include "app/mainwindow.h"
#include "attributesbuilder.h"
#include "fileinfo/fileinfo.h"
#include "fileinfo/filename.h"
#include "fileinfo/recorddetails.h"
#include "rawnames.h"
#include "scan/scansession.h"
#include "scanrun.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"
#include "views/detailspanel.h"
#include "views/statustablemodel.h"

#include <QAccessible>
#include <QFile>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace {

// The name/value pairs of a details table in reading order: row by row, the
// left pair first.
QList<QPair<QString, QString>> pairsOf(const QTableWidget* table)
{
    QList<QPair<QString, QString>> pairs;
    for (int row = 0; row < table->rowCount(); ++row) {
        for (int column = 0; column + 1 < table->columnCount(); column += 2) {
            if (const QTableWidgetItem* name = table->item(row, column))
                pairs.append({name->text(), table->item(row, column + 1)->text()});
        }
    }
    return pairs;
}

QString valueOf(const QTableWidget* table, const QString& name)
{
    for (const auto& pair : pairsOf(table)) {
        if (pair.first == name)
            return pair.second;
    }
    return QString();
}

// What no text shown for a name may hold: a control character (C0, DEL, C1),
// which would break the cell's line or be drawn as a box, or the replacement
// character, which stands for bytes the reader can no longer tell.
bool holdsRawByte(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || (c.unicode() >= 0x7f && c.unicode() < 0xa0) || c == QChar::ReplacementCharacter)
            return true;
    }
    return false;
}

// Writes a file whose name is bytes; false when it could not be written.
bool writeBytesNamed(const QByteArray& path, const QByteArray& content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, content.constData(), static_cast<size_t>(content.size())) == content.size();
    return ::close(fd) == 0 && written;
}

} // namespace

// The File Details panel on its own: finding a record by its path's bytes, and
// a layout in which every property name can be read whole. Also run with
// QT_SCALE_FACTOR=2 (see extra.cmake).
class TestDetailsPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void findsRecordByPathBytes_data();
    void findsRecordByPathBytes();
    void unknownPathKeepsWhatIsShown();
    void showsTheSha256_data();
    void showsTheSha256();
    void factsAsTheCommandLineGivesThem();
    void imageFieldsFoldedUnlessImage_data();
    void imageFieldsFoldedUnlessImage();
    void imageFieldsOfScannedFiles();
    void namesEscapedAsInTheTable_data();
    void namesEscapedAsInTheTable();
    void controlsNamedAndTabLeaves();
    void namesReadableInWindow_data();
    void namesReadableInWindow();

private:
    void store(const std::string& path, const std::string& hash);
    // Scans the directory into the database at dbPath, to the end.
    void scan(const QString& root);
    // A window on the database at dbPath, shown and active.
    std::unique_ptr<MainWindow> openWindow();
    // Selects the File Status row of the stored path through the table's
    // selection model alone, as the accessibility interface does; false when
    // no row holds it.
    static bool selectStored(MainWindow& window, const QByteArray& path);
    QTableWidget* table(QWidget* in, const char* name) const
    {
        return in->findChild<QTableWidget*>(QLatin1String(name));
    }

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<DataModel> model;
    QString dbPath;
};

void TestDetailsPanel::initTestCase()
{
    settings = std::make_unique<TestSettings>();
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    if (!scale.isEmpty())
        qInfo("running at scale %s", scale.constData());
}

void TestDetailsPanel::init()
{
    TestSettings::clear();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    dbPath = tree->path(QStringLiteral("panel.db"));
    model = createDataModel(dbPath.toStdString());
    QVERIFY(model && model->isOpen());
}

void TestDetailsPanel::cleanup()
{
    model.reset();
    tree.reset();
}

void TestDetailsPanel::store(const std::string& path, const std::string& hash)
{
    std::unique_ptr<FileInfo> info(createFileInfo(path));
    info->setFileHash(hash);
    info->setStatus("New");
    model->addFile(*info, hash);
}

void TestDetailsPanel::scan(const QString& root)
{
    std::unique_ptr<DataModel> store(createDataModel(dbPath.toStdString()));
    QVERIFY(store && store->isOpen());
    ScanSession session(store.get(), {root.toStdString()}, ScanOptions());
    driveScan(session);
    QVERIFY(session.completed());
}

std::unique_ptr<MainWindow> TestDetailsPanel::openWindow()
{
    auto window = std::make_unique<MainWindow>(createDataModel(dbPath.toStdString()), dbPath);
    window->show();
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window.get()))
        qWarning("the window did not become active");
    return window;
}

bool TestDetailsPanel::selectStored(MainWindow& window, const QByteArray& path)
{
    auto* table = window.findChild<QTableView*>(QStringLiteral("statusTable"));
    const QAbstractItemModel* rows = table->model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        const QModelIndex index = rows->index(row, 0);
        if (index.data(StatusTableModel::PathRole).toByteArray() == path) {
            table->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return true;
        }
    }
    return false;
}

void TestDetailsPanel::findsRecordByPathBytes_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("neighbour"); // stored too, with the same content
    QTest::newRow("plain path") << QByteArray("/data/a.txt") << QByteArray("/other/a.txt");
    // Shown escaped, found by its own bytes.
    QTest::newRow("name that is not UTF-8") << QByteArray("/data/caf\xe9.txt") << QByteArray("/data/caf\xc3\xa9.txt");
    QTest::newRow("tail of another name") << QByteArray("/data/a.exe") << QByteArray("/data/xa.exe");
}

void TestDetailsPanel::findsRecordByPathBytes()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, neighbour);
    store(neighbour.toStdString(), "same");
    store(path.toStdString(), "same");

    DetailsPanel panel(model.get());
    QVERIFY(panel.showPath(path));
    QCOMPARE(panel.shownPath(), path);
    QTableWidget* t = table(&panel, "detailsTable");
    // The 9 properties of the file's own, then the 11 facts kept beside them.
    QCOMPARE(t->rowCount(), 10);
    QCOMPARE(t->item(0, 1)->text(), StatusTableModel::shownPath(path));
    QCOMPARE(t->item(0, 1)->toolTip(), StatusTableModel::shownPath(path));
    QCOMPARE(t->item(0, 3)->text(), QStringLiteral("same"));

    panel.clear();
    QCOMPARE(t->rowCount(), 0);
    QVERIFY(panel.shownPath().isEmpty());
}

void TestDetailsPanel::showsTheSha256_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("stored") << QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")
                            << QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("stored by an older version: none") << QByteArray() << QStringLiteral("Not recorded");
    // Whoever can write the database can put anything there: it cannot break the cell.
    QTest::newRow("a line break written into the database") << QByteArray("ab\ncd") << QStringLiteral("ab\\ncd");
}

void TestDetailsPanel::showsTheSha256()
{
    QFETCH(QByteArray, stored);
    QFETCH(QString, shown);
    std::unique_ptr<FileInfo> info(createFileInfo("/data/a.txt"));
    info->setFileHash("a9993e364706816aba3e25717850c26c9cd0d89d");
    info->setStatus("New");
    info->setSha256(stored.toStdString());
    model->addFile(*info, info->getFileHash());

    DetailsPanel panel(model.get());
    QVERIFY(panel.showPath("/data/a.txt"));
    QTableWidget* t = table(&panel, "detailsTable");
    QStringList values;
    for (int row = 0; row < t->rowCount(); ++row) {
        for (int column = 0; column < 4; column += 2) {
            if (t->item(row, column) && t->item(row, column)->text() == QStringLiteral("SHA-256"))
                values << t->item(row, column + 1)->text();
        }
    }
    QCOMPARE(values, QStringList{shown});
}

void TestDetailsPanel::unknownPathKeepsWhatIsShown()
{
    store("/data/a.txt", "hash-a");
    DetailsPanel panel(model.get());
    QVERIFY(panel.showPath("/data/a.txt"));
    QVERIFY(!panel.showPath("/data/gone.txt"));
    QVERIFY(!panel.showPath(QByteArray()));
    QCOMPARE(panel.shownPath(), QByteArray("/data/a.txt"));
    QCOMPARE(table(&panel, "detailsTable")->item(0, 1)->text(), QStringLiteral("/data/a.txt"));

    // Without a store nothing is found, and what was shown goes with the store.
    panel.setDataModel(nullptr);
    QCOMPARE(table(&panel, "detailsTable")->rowCount(), 0);
    QVERIFY(!panel.showPath("/data/a.txt"));
}

void TestDetailsPanel::factsAsTheCommandLineGivesThem()
{
    std::unique_ptr<FileInfo> info(createFileInfo("/data/tool.exe"));
    info->setFileHash(std::string(40, 'c'));
    info->setStatus("New");
    std::vector<std::string> values = info->getValues();
    values[propertyIndex("FileDescription")] = "A tool";
    values[propertyIndex("Imports")] = "KERNEL32.dll";
    info->setValues(values);
    info->setStamp(FileStamp{true, 4096, 77, 2049, 1700000000000000001, 1700000000000000002});
    info->setSha256(std::string(64, 'e'));
    info->setAttributes(AttributesBuilder<>().mode(0100750).owner(1001, "ann").group(100, "users").build());
    model->addFile(*info, info->getFileHash());
    const std::unique_ptr<FileInfo> stored = model->findFileByPath("/data/tool.exe");
    QVERIFY(stored);

    // What veska-cli details prints, in its order: the record's properties,
    // then what it keeps beside them; the image's fields apart, below.
    QList<QPair<QString, QString>> facts;
    QList<QPair<QString, QString>> image;
    const std::vector<std::string>& keys = propertyKeys();
    for (std::size_t k = 0; k < keys.size(); ++k) {
        const QPair<QString, QString> pair{QString::fromStdString(keys[k]),
                                           QString::fromStdString(displayPath(stored->getValue(keys[k])))};
        (isImageProperty(k) ? image : facts).append(pair);
    }
    QCOMPARE(image.size(), 15);
    for (const auto& [key, value] : recordDetails(*stored)) {
        QVERIFY2(value, key.c_str());
        facts.append({QString::fromStdString(key), key == "Link target" && value->empty()
                                                       ? QStringLiteral("(not a link)")
                                                       : QString::fromStdString(displayPath(*value))});
    }

    DetailsPanel panel(model.get());
    QVERIFY(panel.showPath("/data/tool.exe"));
    QCOMPARE(pairsOf(table(&panel, "detailsTable")), facts);
    QCOMPARE(pairsOf(table(&panel, "imageTable")), image);
    QCOMPARE(valueOf(table(&panel, "detailsTable"), QStringLiteral("Size")), QStringLiteral("4096"));
    QCOMPARE(valueOf(table(&panel, "detailsTable"), QStringLiteral("Inode")), QStringLiteral("77"));
    QCOMPARE(valueOf(table(&panel, "detailsTable"), QStringLiteral("Mode")), QStringLiteral("0750 rwxr-x---"));
    QCOMPARE(valueOf(table(&panel, "detailsTable"), QStringLiteral("Owner")), QStringLiteral("ann (1001)"));
    QCOMPARE(valueOf(table(&panel, "imageTable"), QStringLiteral("FileDescription")), QStringLiteral("A tool"));
}

void TestDetailsPanel::imageFieldsFoldedUnlessImage_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("description"); // the stored FileDescription
    QTest::addColumn<bool>("open");
    QTest::newRow("a text file") << QByteArray("/data/readme.txt") << QByteArray() << false;
    QTest::newRow("a file without a name's suffix") << QByteArray("/data/tool") << QByteArray() << false;
    QTest::newRow("an image's name") << QByteArray("/data/tool.dll") << QByteArray() << true;
    // What an earlier database kept of an image, whatever its name.
    QTest::newRow("stored image fields") << QByteArray("/data/tool.bin") << QByteArray("A tool") << true;
}

void TestDetailsPanel::imageFieldsFoldedUnlessImage()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, description);
    QFETCH(bool, open);
    std::unique_ptr<FileInfo> info(createFileInfo(path.toStdString()));
    info->setFileHash(std::string(40, 'a'));
    info->setStatus("New");
    std::vector<std::string> values = info->getValues();
    values[propertyIndex("FileDescription")] = description.toStdString();
    info->setValues(values);
    model->addFile(*info, info->getFileHash());
    store("/data/other.txt", std::string(40, 'b'));

    QWidget host;
    auto* panel = new DetailsPanel(model.get(), &host);
    host.show();
    auto* toggle = panel->findChild<QToolButton*>(QStringLiteral("imageFieldsToggle"));
    QTableWidget* fields = table(panel, "imageTable");
    QVERIFY(toggle && fields);
    // Unfolded by hand on another file: each file starts by its own kind.
    QVERIFY(panel->showPath("/data/other.txt"));
    QVERIFY(!panel->imageFieldsShown());
    toggle->click();
    QVERIFY(panel->imageFieldsShown());
    QVERIFY(fields->isVisible());

    QVERIFY(panel->showPath(path));
    QCOMPARE(panel->imageFieldsShown(), open);
    QCOMPARE(toggle->isChecked(), open);
    QCOMPARE(fields->isVisible(), open);
    QCOMPARE(fields->rowCount(), 8); // 15 fields, folded or not
    QCOMPARE(valueOf(fields, QStringLiteral("FileDescription")),
             description.isEmpty() ? QStringLiteral("Not Defined") : QString::fromUtf8(description));
    // The user opens or folds it either way.
    toggle->click();
    QCOMPARE(fields->isVisible(), !open);
    toggle->click();
    QCOMPARE(fields->isVisible(), open);
}

void TestDetailsPanel::imageFieldsOfScannedFiles()
{
    // A real PE image beside a text file, as a scan stores them.
    const QString root = tree->makeDir(QStringLiteral("data"));
    QVERIFY(QFile::copy(QStringLiteral(VESKA_SOURCE_DIR "/tests/fileinfo/fixtures/hello32.exe"),
                        tree->path(QStringLiteral("data/hello32.exe"))));
    tree->writeFile(QStringLiteral("data/notes.txt"), "notes");
    scan(root);
    model.reset();
    std::unique_ptr<MainWindow> window = openWindow();
    auto* panel = window->findChild<DetailsPanel*>();
    auto* fields = panel->findChild<QTableWidget*>(QStringLiteral("imageTable"));

    QVERIFY(selectStored(*window, tree->path(QStringLiteral("data/hello32.exe")).toUtf8()));
    QCOMPARE(panel->shownPath(), tree->path(QStringLiteral("data/hello32.exe")).toUtf8());
    QVERIFY(panel->imageFieldsShown());
    QVERIFY(fields->isVisible());
    QVERIFY(selectStored(*window, tree->path(QStringLiteral("data/notes.txt")).toUtf8()));
    QCOMPARE(panel->shownPath(), tree->path(QStringLiteral("data/notes.txt")).toUtf8());
    QVERIFY(!panel->imageFieldsShown());
    QVERIFY(!fields->isVisible());
    QVERIFY(fields->isHidden());
}

void TestDetailsPanel::namesEscapedAsInTheTable_data()
{
    QTest::addColumn<QByteArray>("part"); // a part of each file name
    QTest::newRow("line break") << QByteArray("two\nlines");
    QTest::newRow("escape sequence") << QByteArray("\x1b[31mred");
    QTest::newRow("byte outside UTF-8") << QByteArray("caf\xe9");
    QTest::newRow("tab") << QByteArray("a\tb");
    QTest::newRow("C1 control") << QByteArray("\xc2\x9b"
                                              "csi");
    QTest::newRow("backslash") << QByteArray("back\\slash");
}

void TestDetailsPanel::namesEscapedAsInTheTable()
{
    QFETCH(QByteArray, part);

    // A file scanned, then moved (its history names where it came from), and
    // a link to it whose target is such a name too.
    const QByteArray root = QFile::encodeName(tree->makeDir(QStringLiteral("data")));
    const QByteArray first = root + '/' + part + "-1.txt";
    const QByteArray moved = root + '/' + part + "-2.txt";
    const QByteArray link = root + '/' + part + "-link";
    const QByteArray target = part + "-target.txt";
    QVERIFY(writeBytesNamed(first, "content"));
    QVERIFY(writeBytesNamed(root + '/' + target, "target"));
    QCOMPARE(::symlink(target.constData(), link.constData()), 0);
    scan(tree->path(QStringLiteral("data")));
    QCOMPARE(::rename(first.constData(), moved.constData()), 0);
    scan(tree->path(QStringLiteral("data")));
    model.reset();

    std::unique_ptr<MainWindow> window = openWindow();
    auto* panel = window->findChild<DetailsPanel*>();
    QTableWidget* facts = table(panel, "detailsTable");
    QTableWidget* history = table(panel, "historyTable");
    const QAbstractItemModel* rows = window->findChild<QTableView*>(QStringLiteral("statusTable"))->model();
    const auto rowOf = [rows](const QByteArray& path) {
        for (int row = 0; row < rows->rowCount(); ++row) {
            if (rows->index(row, 0).data(StatusTableModel::PathRole).toByteArray() == path)
                return row;
        }
        return -1;
    };

    // The path as the table shows it: its name and directory cells, and the
    // whole path in their tips.
    const int row = rowOf(moved);
    QVERIFY(row >= 0);
    const QString tableName = rows->index(row, StatusTableModel::FileColumn).data().toString();
    const QString tableDirectory = rows->index(row, StatusTableModel::DirectoryColumn).data().toString();
    const QString tableTip = rows->index(row, StatusTableModel::FileColumn).data(Qt::ToolTipRole).toString();
    QCOMPARE(tableDirectory + QLatin1Char('/') + tableName, tableTip);
    QVERIFY(selectStored(*window, moved));
    QCOMPARE(panel->shownPath(), moved);
    QCOMPARE(valueOf(facts, QStringLiteral("FilePath")), tableTip);
    QCOMPARE(facts->item(0, 1)->toolTip(), tableTip);
    QCOMPARE(history->rowCount(), 1);
    QCOMPARE(history->item(0, 1)->text(), QStringLiteral("Renamed"));
    const QString from = QStringLiteral("from ") + StatusTableModel::shownPath(first) +
                         QStringLiteral("; supersedes the Deleted entry of this scan");
    QCOMPARE(history->item(0, 2)->text(), from);
    QCOMPARE(history->item(0, 2)->toolTip(), from);

    const int linkRow = rowOf(link);
    QVERIFY(linkRow >= 0);
    QVERIFY(selectStored(*window, link));
    QCOMPARE(valueOf(facts, QStringLiteral("FilePath")),
             rows->index(linkRow, StatusTableModel::FileColumn).data(Qt::ToolTipRole).toString());
    QCOMPARE(valueOf(facts, QStringLiteral("Link target")), StatusTableModel::shownPath(target));

    // Nothing anywhere in the panel, text or tip, holds the raw bytes.
    for (QTableWidget* t : panel->findChildren<QTableWidget*>()) {
        for (int r = 0; r < t->rowCount(); ++r) {
            for (int c = 0; c < t->columnCount(); ++c) {
                const QTableWidgetItem* item = t->item(r, c);
                if (item) {
                    QVERIFY2(!holdsRawByte(item->text()), qPrintable(item->text()));
                    QVERIFY2(!holdsRawByte(item->toolTip()), qPrintable(item->toolTip()));
                }
            }
        }
    }
    window.reset();
    removeContents(root);
}

void TestDetailsPanel::controlsNamedAndTabLeaves()
{
    store("/data/a.txt", "hash-a");
    model.reset();
    std::unique_ptr<MainWindow> window = openWindow();
    QVERIFY(selectStored(*window, "/data/a.txt"));
    auto* panel = window->findChild<DetailsPanel*>();
    QVERIFY(panel->isVisible());

    const QList<QPair<const char*, QString>> names{{"hideDetailsButton", QStringLiteral("Hide File Details")},
                                                   {"detailsTable", QStringLiteral("File properties")},
                                                   {"imageFieldsToggle", QStringLiteral("PE Image")},
                                                   {"imageTable", QStringLiteral("PE image fields")},
                                                   {"historyTable", QStringLiteral("File history")}};
    for (const auto& [objectName, name] : names) {
        auto* widget = panel->findChild<QWidget*>(QLatin1String(objectName));
        QVERIFY2(widget, objectName);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(widget);
        QVERIFY2(iface, objectName);
        QCOMPARE(iface->text(QAccessible::Name), name);
    }
    // Tab goes on from every table of the panel, the history's last of all;
    // the arrows still move within them.
    for (QTableWidget* t : panel->findChildren<QTableWidget*>())
        QVERIFY2(!t->tabKeyNavigation(), qPrintable(t->objectName()));
    QTableWidget* history = table(panel, "historyTable");
    history->setRowCount(2); // rows of its own, for Tab to have something to move within
    history->setFocus(Qt::TabFocusReason);
    QVERIFY(history->hasFocus());
    QTest::keyClick(history, Qt::Key_Tab);
    QVERIFY(!history->hasFocus());
    QVERIFY(QApplication::focusWidget());
    history->setFocus(Qt::TabFocusReason);
    QTest::keyClick(history, Qt::Key_Backtab);
    QVERIFY(!history->hasFocus());
}

void TestDetailsPanel::namesReadableInWindow_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("800 x 500") << QSize(800, 500);
    QTest::newRow("the minimum size") << QSize(640, 400);
    QTest::newRow("the default size") << QSize(1200, 600);
}

void TestDetailsPanel::namesReadableInWindow()
{
    QFETCH(QSize, size);
    // Long values, to see that they give way to the names and not the reverse.
    const std::string deep = "/srv/" + std::string(120, 'd') + "/an-uncommonly-long-file-name-for-a-config.ini";
    store(deep, std::string(40, 'f'));
    model.reset();

    MainWindow window(createDataModel(dbPath.toStdString()), dbPath);
    const QByteArray scale = qgetenv("QT_SCALE_FACTOR");
    if (!scale.isEmpty())
        QCOMPARE(window.devicePixelRatio(), scale.toDouble());
    window.resize(size);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.size(), size);
    auto* panel = window.findChild<DetailsPanel*>();
    QVERIFY(panel);
    QVERIFY(panel->showPath(QByteArray::fromStdString(deep)));
    QCoreApplication::processEvents();

    QTableWidget* t = table(panel, "detailsTable");
    QVERIFY(t->isVisible());
    // A cell's text is drawn inside a margin on either side.
    const int margin = t->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, t) + 1;
    for (int row = 0; row < t->rowCount(); ++row) {
        for (int column : {0, 2}) {
            const QTableWidgetItem* name = t->item(row, column);
            if (!name) // the second pair of the last row, when the count is odd
                continue;
            const int needed = QFontMetrics(name->font()).horizontalAdvance(name->text()) + 2 * margin;
            QVERIFY2(t->columnWidth(column) >= needed, qPrintable(QStringLiteral("%1 needs %2 pixels, has %3")
                                                                      .arg(name->text())
                                                                      .arg(needed)
                                                                      .arg(t->columnWidth(column))));
        }
    }
    // All four columns are in view, the values with room to show something.
    int total = 0;
    for (int column = 0; column < t->columnCount(); ++column)
        total += t->columnWidth(column);
    QVERIFY2(total <= t->viewport()->width(),
             qPrintable(QStringLiteral("%1 wide in %2").arg(total).arg(t->viewport()->width())));
    for (int column : {1, 3})
        QVERIFY2(t->columnWidth(column) >= 60, qPrintable(QString::number(t->columnWidth(column))));
    // The value too long for its column is cut in the middle, kept whole in its tip.
    QCOMPARE(t->textElideMode(), Qt::ElideMiddle);
    QCOMPARE(t->item(0, 1)->toolTip(), QString::fromStdString(deep));
}

VESKA_WINDOW_TEST_MAIN(TestDetailsPanel)
#include "tst_detailspanel.moc"
