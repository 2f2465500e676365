// The two readings of a libpq message: on one line for output read line by
// line, and with its line breaks for a message box. Both must say the same.

#include "store/postgrestext.h"

#include <QtTest>

class TestPostgresText : public QObject
{
    Q_OBJECT

private slots:
    void readings_data();
    void readings();
};

void TestPostgresText::readings_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QByteArray>("line");

    // As libpq words a refused connection: the reason, then an indented hint.
    QTest::newRow("reason and hint")
        << QByteArray("connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n"
                      "\tIs the server running on that host and accepting TCP/IP connections?\n")
        << QByteArray("connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n"
                      "Is the server running on that host and accepting TCP/IP connections?")
        << QByteArray("connection to server at \"127.0.0.1\", port 1 failed: Connection refused "
                      "Is the server running on that host and accepting TCP/IP connections?");
    QTest::newRow("server error with detail")
        << QByteArray("ERROR:  relation \"files\" does not exist\r\nLINE 1: SELECT 1 FROM files\r\n\r\n")
        << QByteArray("ERROR:  relation \"files\" does not exist\nLINE 1: SELECT 1 FROM files")
        << QByteArray("ERROR: relation \"files\" does not exist LINE 1: SELECT 1 FROM files");
    QTest::newRow("one line") << QByteArray("FATAL:  database \"gone\" does not exist\n")
                              << QByteArray("FATAL:  database \"gone\" does not exist")
                              << QByteArray("FATAL: database \"gone\" does not exist");
    QTest::newRow("blank lines only") << QByteArray(" \n\t\n") << QByteArray("unknown server error")
                                      << QByteArray("unknown server error");
    QTest::newRow("nothing") << QByteArray() << QByteArray("unknown server error")
                             << QByteArray("unknown server error");
}

void TestPostgresText::readings()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, lines);
    QFETCH(QByteArray, line);
    const std::string kept = postgres::messageLines(message.constData());
    QCOMPARE(QByteArray::fromStdString(kept), lines);
    QCOMPARE(QByteArray::fromStdString(postgres::oneLine(message.constData())), line);
    // Folded, the kept lines are the one-line reading: a box and a log agree.
    QCOMPARE(QByteArray::fromStdString(postgres::oneLine(kept)), line);
}

QTEST_GUILESS_MAIN(TestPostgresText)
#include "tst_postgrestext.moc"
