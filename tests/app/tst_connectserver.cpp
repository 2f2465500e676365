#include "app/mainwindow.h"
#include "app/servername.h"
#include "digests.h"
#include "guitestsupport.h"
#include "pgserver.h"
#include "store/storefactory.h"
#include "temptree.h"
#include "views/statustablemodel.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTableView>
#include <QTableWidget>
#include <QtTest>

#include <functional>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// "Connect to Server...": a PostgreSQL URI opened like a database, whose
// password is used to connect and found nowhere afterwards: not in the
// settings, the recent list, the title nor any message. The connection is made
// while the window keeps turning, and a server that does not answer, then or
// later, never freezes it for good. Once connected, the window scans into the
// server and lists and details what it holds.
class TestConnectServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void withoutPassword_data();
    void withoutPassword();
    void failedConnectionShowsNoPassword();
    void notAServerUriIsRefused();
    void silentServer_data();
    void silentServer();
    void stalledStatementLeavesWindowUsable();
    void connectedServerIsKeptWithoutPassword_data();
    void connectedServerIsKeptWithoutPassword();
    void scansIntoServerAndListsTheTree();

private:
    // Answers the URI dialog with uri; returns what the dialog offered first.
    // The connection's own dialog, once it shows, is handed to onProgress
    // (and otherwise left alone, as a user waiting for it would).
    QString connect(const QString& uri, ModalCatcher& catcher,
                    const std::function<void(QProgressDialog*)>& onProgress = nullptr);
    // Everything of the run a password could have leaked into.
    QString everythingShown(const ModalCatcher& catcher) const;
    // The File Status table's rows as its model gives them: stored path to status.
    QMap<QString, QString> statusByPath() const;
    // Makes the current row of the File Status table the one of path.
    bool selectRow(const QString& path);
    QTableWidget* table(const char* name) const { return window->findChild<QTableWidget*>(QLatin1String(name)); }
    QString checkBoxText(const char* name) const { return window->findChild<QCheckBox*>(QLatin1String(name))->text(); }

    std::unique_ptr<TestSettings> settings;
    std::unique_ptr<TempTree> tree;
    std::unique_ptr<MainWindow> window;
    QString madeDatabase; // made on the test server by the current test, dropped after it
};

namespace {

const QString secret = QStringLiteral("s3cr3t-Pw");

// A port on this machine whose connections are taken (the kernel completes
// them into the listening queue) and never answered: no byte ever comes back.
struct SilentServer
{
    SilentServer()
    {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        listening = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                    ::listen(fd, 16) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        port = ntohs(address.sin_port);
    }
    ~SilentServer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    int fd = -1;
    bool listening = false;
    quint16 port = 0;
};

} // namespace

void TestConnectServer::initTestCase()
{
    settings = std::make_unique<TestSettings>();
}

void TestConnectServer::init()
{
    TestSettings::clear();
    tree = std::make_unique<TempTree>();
    QVERIFY(tree->isValid());
    const QString start = tree->path(QStringLiteral("start.db"));
    window = std::make_unique<MainWindow>(createDataModel(start.toStdString()), start);
}

void TestConnectServer::cleanup()
{
    qunsetenv("VESKA_PG_STALL_SECONDS");
    // The window's connection goes first, so that nothing is left on the database.
    window.reset();
    tree.reset();
    if (!madeDatabase.isEmpty()) {
        const QString failure = dropDatabase(qgetenv("VESKA_TEST_PG_URI"), madeDatabase);
        madeDatabase.clear();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
}

QString TestConnectServer::connect(const QString& uri, ModalCatcher& catcher,
                                   const std::function<void(QProgressDialog*)>& onProgress)
{
    QString offered;
    catcher.onDialog = [&](QDialog* dialog) {
        if (dialog->objectName() == QLatin1String("connectProgressDialog")) {
            if (onProgress)
                onProgress(qobject_cast<QProgressDialog*>(dialog));
            return;
        }
        auto* input = qobject_cast<QInputDialog*>(dialog);
        if (!input || dialog->objectName() != QLatin1String("connectServerDialog")) {
            dialog->reject();
            return;
        }
        offered = input->textValue();
        input->setTextValue(uri);
        input->accept();
    };
    window->findChild<QAction*>(QStringLiteral("connectServerAction"))->trigger();
    catcher.onDialog = nullptr;
    return offered;
}

QString TestConnectServer::everythingShown(const ModalCatcher& catcher) const
{
    QStringList texts{window->windowTitle(), window->windowFilePath(), window->statusBar()->currentMessage()};
    for (const ModalCatcher::Box& box : catcher.boxes)
        texts << box.title << box.text;
    for (QAction* action : window->findChildren<QAction*>())
        texts << action->text() << action->data().toString();
    QSettings().sync();
    QFile file(settings->fileName());
    if (file.open(QIODevice::ReadOnly))
        texts << QString::fromUtf8(file.readAll());
    return texts.join(QLatin1Char('\n'));
}

QMap<QString, QString> TestConnectServer::statusByPath() const
{
    QMap<QString, QString> map;
    const QAbstractItemModel* rows = window->findChild<QTableView*>(QStringLiteral("statusTable"))->model();
    for (int r = 0; r < rows->rowCount(); ++r)
        map.insert(QString::fromUtf8(
                       rows->index(r, StatusTableModel::FileColumn).data(StatusTableModel::PathRole).toByteArray()),
                   rows->index(r, StatusTableModel::StatusColumn).data().toString());
    return map;
}

bool TestConnectServer::selectRow(const QString& path)
{
    auto* view = window->findChild<QTableView*>(QStringLiteral("statusTable"));
    const QAbstractItemModel* rows = view->model();
    for (int r = 0; r < rows->rowCount(); ++r) {
        const QModelIndex index = rows->index(r, StatusTableModel::FileColumn);
        if (index.data(StatusTableModel::PathRole).toByteArray() == path.toUtf8()) {
            view->setCurrentIndex(index);
            return true;
        }
    }
    return false;
}

void TestConnectServer::withoutPassword_data()
{
    const QString unusable = QStringLiteral("(a server URI that cannot be used; not shown: it may hold a password)");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("kept");

    QTest::newRow("user and password") << "postgresql://alice:s3cret@db.example:5432/veska" << true
                                       << "postgresql://alice@db.example:5432/veska";
    QTest::newRow("short scheme") << "postgres://alice:s3cret@db/veska" << true << "postgres://alice@db/veska";
    // libpq reads neither: nothing of the name is kept or shown.
    QTest::newRow("scheme in capitals") << "PostgreSQL://alice:pw@db" << true << unusable;
    QTest::newRow("password without user") << "postgresql://:pw@db/veska" << true << "postgresql://db/veska";
    QTest::newRow("no password") << "postgresql://alice@db/veska" << true << "postgresql://alice@db/veska";
    // The colon of a port is no password.
    QTest::newRow("host and port only") << "postgresql://db:5432/veska" << true << "postgresql://db:5432/veska";
    // libpq would read "ss" as the host and "w0rd@db/veska" as the database.
    QTest::newRow("password holding @ and /") << "postgresql://alice:p@ss/w0rd@db/veska" << true << unusable;
    QTest::newRow("password with a raw percent sign") << "postgresql://alice:My%Secret@db/veska" << true << unusable;
    QTest::newRow("junk after an IPv6 host") << "postgresql://alice:pw@[::1]x/veska" << true << unusable;
    QTest::newRow("IPv6 host") << "postgresql://alice:pw@[::1]:5432/veska" << true
                               << "postgresql://alice@[::1]:5432/veska";
    QTest::newRow("IPv6 host without user")
        << "postgresql://[::1]:5432/veska" << true << "postgresql://[::1]:5432/veska";
    QTest::newRow("password parameter among others")
        << "postgresql://db/veska?user=alice&password=s3cret&sslmode=require" << true
        << "postgresql://alice@db/veska?sslmode=require";
    QTest::newRow("password the only parameter")
        << "postgresql:///veska?password=s3cret" << true << "postgresql:///veska";
    QTest::newRow("password parameter name percent-encoded")
        << "postgresql://db/veska?%70assword=s3cret&port=5433" << true << "postgresql://db:5433/veska";
    QTest::newRow("both forms") << "postgresql://alice:one@db/veska?password=two" << true
                                << "postgresql://alice@db/veska";
    QTest::newRow("a parameter merely valued password") << "postgresql://db/veska?application_name=password" << true
                                                        << "postgresql://db/veska?application_name=password";
    QTest::newRow("a file name is kept as typed")
        << "/srv/alice:s3cret@host.db" << false << "/srv/alice:s3cret@host.db";
    QTest::newRow("no store") << "None" << false << "None";
}

void TestConnectServer::withoutPassword()
{
    QFETCH(QString, name);
    QFETCH(bool, server);
    QFETCH(QString, kept);
    QCOMPARE(isServerName(name), server);
    QCOMPARE(::withoutPassword(name), kept);
    // Stripping twice changes nothing more.
    QCOMPARE(::withoutPassword(kept), kept);
}

void TestConnectServer::failedConnectionShowsNoPassword()
{
    // Nothing listens on port 1: the connection is refused at once.
    const QString uri = QStringLiteral("postgresql://alice:") + secret +
                        QStringLiteral("@127.0.0.1:1/veska?connect_timeout=2&password=") + secret;
    const QStringList recentBefore = QSettings().value(QStringLiteral("recentDBList")).toStringList();
    ModalCatcher catcher;
    connect(uri, catcher);
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY2(catcher.boxes[0].text.startsWith(
                 QStringLiteral("Could not open database postgresql://alice@127.0.0.1:1/veska?connect_timeout=2: ")),
             qPrintable(catcher.boxes[0].text));
    // A warning box that keeps libpq's hint on a line of its own.
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("Could Not Open Database"));
    QCOMPARE(catcher.boxes[0].format, Qt::PlainText);
    QVERIFY2(catcher.boxes[0].text.contains(QStringLiteral("Connection refused\nIs the server running")),
             qPrintable(catcher.boxes[0].text));
    // The status bar has one line only.
    QVERIFY(!window->statusBar()->currentMessage().contains(QLatin1Char('\n')));
    // The window stays on its file, and the list is not given the failed server.
    QCOMPARE(window->windowTitle(), QStringLiteral("start.db \u2014 VESKA Dozu"));
    QCOMPARE(QSettings().value(QStringLiteral("recentDBList")).toStringList(), recentBefore);
    window->close();
    const QString shown = everythingShown(catcher);
    QVERIFY2(!shown.contains(secret), qPrintable(shown));
}

void TestConnectServer::notAServerUriIsRefused()
{
    ModalCatcher catcher;
    connect(QStringLiteral("host=db user=alice password=") + secret, catcher);
    QCOMPARE(catcher.boxes.size(), 1);
    QVERIFY2(catcher.boxes[0].text.contains(QStringLiteral("postgresql://")), qPrintable(catcher.boxes[0].text));
    // Not opened as a file of that name either.
    QCOMPARE(window->windowTitle(), QStringLiteral("start.db \u2014 VESKA Dozu"));
    QVERIFY(QDir(tree->path()).entryList(QDir::Files).size() == 1);
    QVERIFY(!everythingShown(catcher).contains(secret));
}

void TestConnectServer::silentServer_data()
{
    QTest::addColumn<bool>("cancel");   // Cancel pressed once the dialog shows
    QTest::addColumn<int>("timeout");   // the URI's connect_timeout, in seconds
    QTest::addColumn<QString>("ended"); // what the status bar or box says at the end

    // The timeout is far off: only Cancel can have ended the wait.
    QTest::newRow("cancelled") << true << 60 << "Connecting to %1 was cancelled.";
    QTest::newRow("timed out") << false << 2
                               << "Could not open database %1: the server did not answer within 2 s (connect_timeout)";
}

void TestConnectServer::silentServer()
{
    QFETCH(bool, cancel);
    QFETCH(int, timeout);
    QFETCH(QString, ended);

    // libpq's first packet is taken and never answered.
    const SilentServer silent;
    QVERIFY(silent.listening);
    const QString uri =
        QStringLiteral("postgresql://veska@127.0.0.1:%1/veska?connect_timeout=%2").arg(silent.port).arg(timeout);
    const QStringList recentBefore = QSettings().value(QStringLiteral("recentDBList")).toStringList();

    // The window's loop keeps turning while it connects: a timer of the test
    // fires, and sees the busy cursor.
    int ticks = 0;
    bool busyCursor = false;
    QTimer heartbeat;
    heartbeat.setInterval(20);
    QObject::connect(&heartbeat, &QTimer::timeout, this, [&] {
        if (!window->findChild<QProgressDialog*>(QStringLiteral("connectProgressDialog")))
            return;
        ++ticks;
        busyCursor =
            busyCursor || (QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::BusyCursor);
    });
    heartbeat.start();
    ModalCatcher catcher;
    bool dialogShown = false;
    connect(uri, catcher, [&](QProgressDialog* progress) {
        QVERIFY(progress);
        if (dialogShown)
            return;
        dialogShown = true;
        QVERIFY(progress->labelText().contains(::withoutPassword(uri)));
        if (cancel) {
            auto* button = progress->findChild<QPushButton*>();
            QVERIFY(button && button->text().contains(QStringLiteral("Cancel")));
            button->click();
        }
    });
    heartbeat.stop();

    QVERIFY(dialogShown);
    QVERIFY2(ticks >= 5, qPrintable(QString::number(ticks)));
    QVERIFY(busyCursor);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!window->findChild<QProgressDialog*>(QStringLiteral("connectProgressDialog")));
    const QString expected = ended.arg(::withoutPassword(uri));
    if (cancel) {
        QVERIFY(catcher.boxes.isEmpty());
        QCOMPARE(window->statusBar()->currentMessage(), expected);
    } else {
        QCOMPARE(catcher.boxes.size(), 1);
        QCOMPARE(catcher.boxes[0].text, expected);
        QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    }
    // The window stays on its file, usable, and the list is not given the server.
    QCOMPARE(window->windowTitle(), QStringLiteral("start.db \u2014 VESKA Dozu"));
    QVERIFY(window->currentDataModel() && window->currentDataModel()->isOpen());
    QCOMPARE(QSettings().value(QStringLiteral("recentDBList")).toStringList(), recentBefore);
    QVERIFY(window->findChild<QAction*>(QStringLiteral("chooseDirectoryAction"))->isEnabled());
}

void TestConnectServer::stalledStatementLeavesWindowUsable()
{
    const QByteArray server = qgetenv("VESKA_TEST_PG_URI");
    if (server.isEmpty())
        QSKIP("VESKA_TEST_PG_URI is not set (scripts/pg-cluster.sh start DIR prints one)");
    const QString database = uniqueName("veska_window_").toLower();
    QString error;
    const QString uri = createDatabase(server, database, &error);
    QVERIFY2(!uri.isEmpty(), qPrintable(error));
    madeDatabase = database;
    // Two seconds rather than the window's fifteen: the environment says so to
    // every store, this one included.
    qputenv("VESKA_PG_STALL_SECONDS", "2");

    ModalCatcher catcher;
    connect(uri, catcher);
    QVERIFY(catcher.boxes.isEmpty());
    QVERIFY(window->currentDataModel() && window->currentDataModel()->isOpen());

    // The test's own session holds the files table: the window's next read
    // waits on the lock, and the server sends nothing meanwhile.
    Connection holder(uri.toUtf8());
    QVERIFY(holder.ok());
    QCOMPARE(holder.value("BEGIN"), QString());
    QCOMPARE(holder.value("LOCK TABLE files IN ACCESS EXCLUSIVE MODE"), QString());
    window->findChild<QCheckBox*>(QStringLiteral("newCheckBox"))->toggle();
    const QString message = window->statusBar()->currentMessage();
    QVERIFY2(message.contains(QStringLiteral("the server did not answer for 2 s")) &&
                 message.contains(QStringLiteral("connect again")),
             qPrintable(message));
    QVERIFY(!window->currentDataModel()->isOpen());
    QCOMPARE(holder.value("ROLLBACK"), QString());

    // Still usable: the same server is connected to again and read.
    connect(uri, catcher);
    QVERIFY(catcher.boxes.isEmpty());
    QVERIFY(window->currentDataModel() && window->currentDataModel()->isOpen());
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Loaded database: ") + uri);
}

void TestConnectServer::connectedServerIsKeptWithoutPassword_data()
{
    QTest::addColumn<QString>("form"); // where the password goes in the server's URI

    QTest::newRow("in the user part") << "user part";
    QTest::newRow("as a parameter") << "parameter";
}

void TestConnectServer::connectedServerIsKeptWithoutPassword()
{
    QFETCH(QString, form);
    // The throwaway cluster of scripts/pg-cluster.sh, which trusts local
    // connections: the server never asks for the password it is given.
    const QString server = qEnvironmentVariable("VESKA_TEST_PG_URI");
    if (server.isEmpty())
        QSKIP("VESKA_TEST_PG_URI is not set (scripts/pg-cluster.sh start DIR prints one)");
    QVERIFY2(server.startsWith(QLatin1String("postgresql:///")) && !server.contains(QLatin1Char('@')),
             qPrintable(server));

    QString uri = server;
    if (form == QLatin1String("user part"))
        uri.replace(QStringLiteral("postgresql:///"), QStringLiteral("postgresql://veska:") + secret + "@/");
    else
        uri += QStringLiteral("&password=") + secret;
    const QString kept = ::withoutPassword(uri);
    QVERIFY(!kept.contains(secret));

    ModalCatcher catcher;
    QCOMPARE(connect(uri, catcher), QStringLiteral("postgresql://"));
    QVERIFY(window->currentDataModel() && window->currentDataModel()->isOpen());
    QCOMPARE(QSettings().value(QStringLiteral("recentDBList")).toStringList().value(0), kept);
    QCOMPARE(window->windowTitle(), kept + QStringLiteral(" \u2014 VESKA Dozu"));
    const QString message = window->statusBar()->currentMessage();
    QCOMPARE(message, QStringLiteral("Loaded database: ") + kept);
    // The next time, the dialog offers the server as it was kept.
    QCOMPARE(connect(kept, catcher), kept);
    QVERIFY(window->currentDataModel() && window->currentDataModel()->isOpen());
    window->close();
    QCOMPARE(QSettings().value(QStringLiteral("MainWindow/currentDatabase")).toString(), kept);
    const QString shown = everythingShown(catcher);
    QVERIFY2(!shown.contains(secret), qPrintable(shown));
}

void TestConnectServer::scansIntoServerAndListsTheTree()
{
    const QByteArray server = qgetenv("VESKA_TEST_PG_URI");
    if (server.isEmpty())
        QSKIP("VESKA_TEST_PG_URI is not set (scripts/pg-cluster.sh start DIR prints one)");
    // A database of its own: no other test's hosts or files in its listing.
    const QString database = uniqueName("veska_window_").toLower();
    QString error;
    const QString uri = createDatabase(server, database, &error);
    QVERIFY2(!uri.isEmpty(), qPrintable(error));
    madeDatabase = database;

    {
        ModalCatcher catcher;
        connect(uri, catcher);
        QVERIFY(catcher.boxes.isEmpty());
    }
    QVERIFY(window->currentDataModel() && window->currentDataModel()->isOpen());
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Loaded database: ") + uri);
    QVERIFY(statusByPath().isEmpty());

    const QString root = tree->makeDir(QStringLiteral("data"));
    const QString a = tree->writeFile(QStringLiteral("data/a.txt"), "alpha");
    const QString b = tree->writeFile(QStringLiteral("data/b.txt"), "beta");
    const QString c = tree->writeFile(QStringLiteral("data/sub/c.txt"), "gamma");
    auto* summary = window->findChild<QLabel*>(QStringLiteral("scanSummaryLabel"));

    scanChosenDirectory(window.get(), root);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Processed 3 files in: ") + root);
    QCOMPARE(summary->text(), QStringLiteral("New: 3, Match: 0, Changed: 0, Altered: 0, Renamed: 0, Deleted: 0, "
                                             "Unreadable: 0, Skipped: 0, Excluded: 0"));
    QCOMPARE(statusByPath(), (QMap<QString, QString>{{a, "New"}, {b, "New"}, {c, "New"}}));
    QCOMPARE(checkBoxText("newCheckBox"), QStringLiteral("New (3)"));
    QCOMPARE(checkBoxText("matchCheckBox"), QStringLiteral("Match (0)"));

    tree->writeFile(QStringLiteral("data/b.txt"), "beta, changed");
    scanChosenDirectory(window.get(), root);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Processed 3 files in: ") + root);
    QCOMPARE(summary->text(), QStringLiteral("New: 0, Match: 2, Changed: 1, Altered: 0, Renamed: 0, Deleted: 0, "
                                             "Unreadable: 0, Skipped: 0, Excluded: 0"));
    QCOMPARE(statusByPath(), (QMap<QString, QString>{{a, "Match"}, {b, "Changed"}, {c, "Match"}}));
    QCOMPARE(checkBoxText("newCheckBox"), QStringLiteral("New (0)"));
    QCOMPARE(checkBoxText("matchCheckBox"), QStringLiteral("Match (2)"));
    QCOMPARE(checkBoxText("changedCheckBox"), QStringLiteral("Changed (1)"));

    // The details of a selected row come from the server: its record (path and
    // digest, status; previous digest) and its journal, newest first.
    QVERIFY(selectRow(b));
    QTableWidget* properties = table("detailsTable");
    QCOMPARE(properties->rowCount(), 10); // the file's 20 facts; a PE image's fields apart
    QCOMPARE(properties->item(0, 1)->text(), b);
    QCOMPARE(properties->item(0, 3)->text(), sha1Text("beta, changed"));
    QCOMPARE(properties->item(1, 0)->text(), QStringLiteral("Status"));
    QCOMPARE(properties->item(1, 1)->text(), QStringLiteral("Changed"));
    QCOMPARE(properties->item(3, 2)->text(), QStringLiteral("PreviousHash"));
    QCOMPARE(properties->item(3, 3)->text(), sha1Text("beta"));
    QTableWidget* history = table("historyTable");
    QCOMPARE(history->rowCount(), 2);
    QCOMPARE(history->item(0, 1)->text(), QStringLiteral("Changed"));
    QCOMPARE(history->item(1, 1)->text(), QStringLiteral("New"));

    QVERIFY(selectRow(c));
    QCOMPARE(properties->item(0, 1)->text(), c);
    QCOMPARE(properties->item(0, 3)->text(), sha1Text("gamma"));
    QCOMPARE(properties->item(1, 1)->text(), QStringLiteral("Match"));
    QCOMPARE(history->rowCount(), 1);
    QCOMPARE(history->item(0, 1)->text(), QStringLiteral("New"));
}

VESKA_WINDOW_TEST_MAIN(TestConnectServer)
#include "tst_connectserver.moc"
