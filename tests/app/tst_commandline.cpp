#include "app/platform.h"

#include <QtTest>

using Args = std::vector<std::string>;
Q_DECLARE_METATYPE(Args)

namespace QTest {
template <> char* toString(const Args& args)
{
    QByteArray text = "[";
    for (const std::string& a : args)
        text += "<" + QByteArray::fromStdString(a) + ">";
    return qstrdup(text + "]");
}
} // namespace QTest

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void split_data();
    void split();
    void systemRootsOfThisPlatform();
};

void TestCommandLine::split_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<Args>("expected");

    QTest::newRow("empty line") << QByteArray() << Args{};
    QTest::newRow("only blanks") << QByteArray("  \t ") << Args{};
    QTest::newRow("single blanks") << QByteArray("app.exe a b") << Args{"app.exe", "a", "b"};
    QTest::newRow("quoted program path with blanks") << QByteArray("\"C:\\Program Files\\Veska\\veska.exe\" -x --y")
                                                     << Args{"C:\\Program Files\\Veska\\veska.exe", "-x", "--y"};
    QTest::newRow("quote inside unquoted argument is ordinary") << QByteArray("a\"b c\"") << Args{"a\"b", "c\""};
    QTest::newRow("quoted argument ends at its quote") << QByteArray("\"abc\"def") << Args{"abc", "def"};
    QTest::newRow("two quotes alone give one empty argument") << QByteArray("\"\"") << Args{""};
    QTest::newRow("unclosed quote runs to the end") << QByteArray("\"abc") << Args{"abc"};
    QTest::newRow("whitespace inside quotes is kept") << QByteArray("\"a b\tc\" d") << Args{"a b\tc", "d"};
    QTest::newRow("tabs separate like blanks") << QByteArray("a\tb\t\tc") << Args{"a", "b", "c"};
    QTest::newRow("runs of whitespace give no empty arguments") << QByteArray("  a \r\n\v\f b  ") << Args{"a", "b"};
    QTest::newRow("trailing whitespace gives no argument") << QByteArray("a ") << Args{"a"};
    QTest::newRow("backslash does not escape a quote") << QByteArray("\"a\\\" b") << Args{"a\\", "b"};
    QTest::newRow("two quotes inside a quoted argument start another")
        << QByteArray("\"ab\"\"cd\"") << Args{"ab", "cd"};
    QTest::newRow("bytes above 127 are not whitespace")
        << QByteArray("caf\xc3\xa9 \xa0x") << Args{"caf\xc3\xa9", "\xa0x"};
}

void TestCommandLine::split()
{
    QFETCH(QByteArray, line);
    QFETCH(Args, expected);
    QCOMPARE(splitCommandLine(line.toStdString()), expected);
}

void TestCommandLine::systemRootsOfThisPlatform()
{
#ifdef _WIN32
    const Args expected{"C:/Windows", "C:/Program Files", "C:/Program Files (x86)"};
#else
    const Args expected{"/etc", "/usr/bin", "/usr/sbin", "/usr/lib"};
#endif
    QCOMPARE(systemRoots(), expected);
}

QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
