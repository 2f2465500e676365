#include "app/mainwindow.h"
#include "fileinfo/fileinfo.h"
#include "guitestsupport.h"
#include "store/datamodel.h"
#include "store/storefactory.h"
#include "temptree.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTableView>
#include <QtTest>

#include <memory>

// "Create New Database": the name typed, the question before an existing file
// is replaced, and what the new database holds.
class TestCreateDatabase : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void create_data();
    void create();

private:
    QString path(const QString& name) const { return tree->path(name); }
    // Writes a database holding one record at /old/rows.txt under name; with
    // leaveLog, the log of that write stays beside it, as after a crash.
    void storeOldRows(const QString& name, bool leaveLog = false);
    static std::size_t storedFiles(const QString& file);

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<MainWindow> window;
    QString startDir;
};

void TestCreateDatabase::initTestCase()
{
    settings = std::make_unique<TestSettings>();
    startDir = QDir::currentPath();
}

void TestCreateDatabase::init()
{
    TestSettings::clear();
    setDiagnosticStream(nullptr);
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    // The dialogs start in the working directory.
    QVERIFY(QDir::setCurrent(tree->path()));
    window = std::make_unique<MainWindow>(createDataModel(path(QStringLiteral("start.db")).toStdString()),
                                          path(QStringLiteral("start.db")));
}

void TestCreateDatabase::cleanup()
{
    window.reset();
    QDir::setCurrent(startDir);
    tree.reset();
    setDiagnosticStream(stdout);
}

void TestCreateDatabase::storeOldRows(const QString& name, bool leaveLog)
{
    std::unique_ptr<DataModel> model(createDataModel(path(name).toStdString()));
    QVERIFY(model && model->isOpen());
    // A scan writes through a log beside the database.
    if (leaveLog)
        QVERIFY(model->beginScan("/old", "") > 0);
    std::unique_ptr<FileInfo> info(createFileInfo("/old/rows.txt"));
    info->setFileHash("old-hash");
    info->setStatus("New");
    model->addFile(*info, "old-hash");
    QCOMPARE(model->getFilePaths().size(), std::size_t(1));
    if (!leaveLog)
        return;
    // What a crash would leave beside the old file: the write-ahead log that
    // holds its rows. A clean close removes the log; it is put back after.
    const QString log = path(name + QStringLiteral("-wal"));
    const QString kept = path(QStringLiteral("kept-log"));
    QVERIFY2(QFile::copy(log, kept), "the store writes no log beside the database");
    model.reset();
    QVERIFY(!QFile::exists(log));
    QVERIFY(QFile::rename(kept, log));
}

std::size_t TestCreateDatabase::storedFiles(const QString& file)
{
    std::unique_ptr<DataModel> model(createDataModel(file.toStdString(), StoreMode::ReadOnly));
    if (!model || !model->isOpen())
        return std::size_t(-1);
    return model->getFilePaths().size();
}

void TestCreateDatabase::create_data()
{
    QTest::addColumn<QString>("typed");    // what the user types in the dialog
    QTest::addColumn<QString>("existing"); // a database with a row already there, or none
    QTest::addColumn<bool>("openFirst");   // that database is the one in use
    QTest::addColumn<bool>("confirm");     // the answer to "replace it?"
    QTest::addColumn<QString>("opened");   // the database in use afterwards

    QTest::newRow("a name without a suffix gets .db") << "proj" << QString() << false << false << "proj.db";
    QTest::newRow("a name with .db is kept") << "proj.db" << QString() << false << false << "proj.db";
    QTest::newRow("another suffix is the user's choice")
        << "proj.sqlite" << QString() << false << false << "proj.sqlite";
    QTest::newRow("existing file replaced: empty") << "old.db"
                                                   << "old.db" << false << true << "old.db";
    // The suffix is added before the dialog looks for the file, so the user is asked.
    QTest::newRow("existing file named without suffix") << "old"
                                                        << "old.db" << false << true << "old.db";
    QTest::newRow("the database in use replaced") << "old.db"
                                                  << "old.db" << true << true << "old.db";
    QTest::newRow("replacing declined") << "old.db"
                                        << "old.db" << false << false << "start.db";
    QTest::newRow("replacing the database in use declined") << "old.db"
                                                            << "old.db" << true << false << "old.db";
}

void TestCreateDatabase::create()
{
    QFETCH(QString, typed);
    QFETCH(QString, existing);
    QFETCH(bool, openFirst);
    QFETCH(bool, confirm);
    QFETCH(QString, opened);

    if (!existing.isEmpty()) {
        // The log of the old rows would be played into a new file put in its place.
        storeOldRows(existing, confirm && !openFirst);
        if (QTest::currentTestFailed())
            return;
    }
    if (openFirst) {
        QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, path(existing))));
        QCOMPARE(window->findChild<QTableView*>(QStringLiteral("statusTable"))->model()->rowCount(), 1);
    }

    ModalCatcher catcher;
    catcher.answer = confirm ? QMessageBox::Yes : QMessageBox::No;
    int shown = 0;
    QString caption;
    QString startDirectory;
    QStringList filters;
    catcher.onDialog = [&](QDialog* dialog) {
        auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
        QVERIFY(fileDialog);
        if (shown++ > 0) {
            // Still open after "No": the user gives up.
            dialog->reject();
            return;
        }
        caption = fileDialog->windowTitle();
        startDirectory = fileDialog->directory().absolutePath();
        filters = fileDialog->nameFilters();
        fileDialog->selectFile(typed);
        // Accepted from the event loop: the question it may ask is a modal box of its own.
        QMetaObject::invokeMethod(fileDialog, "accept", Qt::QueuedConnection);
    };
    window->findChild<QAction*>(QStringLiteral("newDatabaseAction"))->trigger();

    QCOMPARE(caption, QStringLiteral("New Database"));
    QCOMPARE(startDirectory, tree->path());
    QCOMPARE(filters, QStringList{QStringLiteral("VESKA DB Files (*.db)")});
    const bool asked = !existing.isEmpty();
    QCOMPARE(catcher.boxes.size(), asked ? 1 : 0);
    if (asked)
        QVERIFY2(catcher.boxes[0].text.contains(existing + QStringLiteral(" already exists")),
                 qPrintable(catcher.boxes[0].text));

    QCOMPARE(window->windowTitle(), opened + QStringLiteral(" \u2014 VESKA Dozu"));
    QVERIFY(window->currentDataModel() && window->currentDataModel()->isOpen());
    if (existing.isEmpty() || confirm) {
        // A new database: there, of the current schema, without a row.
        QCOMPARE(window->windowFilePath(), path(opened));
        QCOMPARE(storedFiles(path(opened)), std::size_t(0));
        QVERIFY(window->currentDataModel()->getFilePaths().empty());
        QVERIFY(window->currentDataModel()->canWrite());
        QCOMPARE(window->findChild<QTableView*>(QStringLiteral("statusTable"))->model()->rowCount(), 0);
    } else {
        QCOMPARE(storedFiles(path(existing)), std::size_t(1));
    }
    // No draft is left beside it.
    for (const QString& name : QDir(tree->path()).entryList(QDir::Files))
        QVERIFY2(!name.contains(QStringLiteral(".new-")), qPrintable(name));

    // "Open Existing Database" lists the new file through its filter, and opens it.
    if (!opened.endsWith(QStringLiteral(".db")))
        return;
    QVERIFY(QMetaObject::invokeMethod(window.get(), "openDatabase", Q_ARG(QString, path(QStringLiteral("start.db")))));
    bool listed = false;
    catcher.onDialog = [&](QDialog* dialog) {
        auto* fileDialog = qobject_cast<QFileDialog*>(dialog);
        QVERIFY(fileDialog);
        QStringList patterns;
        const QRegularExpression inParentheses(QStringLiteral("\\(([^)]*)\\)"));
        for (const QString& filter : fileDialog->nameFilters())
            patterns += inParentheses.match(filter).captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        listed = QDir(fileDialog->directory()).entryList(patterns, QDir::Files).contains(opened);
        fileDialog->selectFile(opened);
        QMetaObject::invokeMethod(fileDialog, "accept", Qt::QueuedConnection);
    };
    window->findChild<QAction*>(QStringLiteral("openDatabaseAction"))->trigger();
    QVERIFY(listed);
    QCOMPARE(window->windowTitle(), opened + QStringLiteral(" \u2014 VESKA Dozu"));
}

VESKA_WINDOW_TEST_MAIN(TestCreateDatabase)
#include "tst_createdatabase.moc"
