// A server store's stall limit: a statement the server leaves unanswered fails
// once the limit its caller set has passed (the window sets a short one), and
// VESKA_PG_STALL_SECONDS, when set, is the user's word over the caller's.

#include "pgserver.h"
#include "storeengines.h"

#include "store/postgresdatamodel.h"

#include <QtTest>

#include <memory>

class TestServerStall : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void limitEndsUnansweredStatement_data();
    void limitEndsUnansweredStatement();
};

void TestServerStall::cleanup()
{
    qunsetenv("VESKA_PG_STALL_SECONDS");
}

void TestServerStall::limitEndsUnansweredStatement_data()
{
    QTest::addColumn<QByteArray>("environment"); // VESKA_PG_STALL_SECONDS; empty: unset
    QTest::addColumn<int>("callerLimit");        // given to setStallLimit
    QTest::addColumn<int>("applied");            // the seconds the store gave up after

    // Without the caller's limit the store would wait two minutes.
    QTest::newRow("the caller's limit") << QByteArray() << 2 << 2;
    QTest::newRow("the environment over the caller") << QByteArray("1") << 30 << 1;
}

void TestServerStall::limitEndsUnansweredStatement()
{
    QFETCH(QByteArray, environment);
    QFETCH(int, callerLimit);
    QFETCH(int, applied);

    OPEN_STORE_ENGINE(stores, QStringLiteral("postgresql"), StoreEngine::Server::OwnDatabase);
    std::unique_ptr<DataModel> store = stores.open();
    QVERIFY2(store->isOpen(), store->errorMessage().c_str());
    if (!environment.isEmpty())
        qputenv("VESKA_PG_STALL_SECONDS", environment);
    store->setStallLimit(callerLimit);

    // The test's own session holds the files table: the store's read waits on
    // the lock, and the server sends nothing meanwhile.
    Connection holder(QByteArray::fromStdString(stores.serverUri()));
    QVERIFY(holder.ok());
    QCOMPARE(holder.value("BEGIN"), QString());
    QCOMPARE(holder.value("LOCK TABLE files IN ACCESS EXCLUSIVE MODE"), QString());
    QVERIFY(!store->findFileByPath("/data/a.txt"));
    QCOMPARE(holder.value("ROLLBACK"), QString());

    const std::string expected = "the server did not answer for " + std::to_string(applied) + " s";
    QCOMPARE(store->errorMessage(), expected);
    QCOMPARE(store->errorDetails(), expected);
    // Given up with its connection: nothing later waits on that server again.
    QVERIFY(!store->isOpen());
}

QTEST_GUILESS_MAIN(TestServerStall)
#include "tst_serverstall.moc"
