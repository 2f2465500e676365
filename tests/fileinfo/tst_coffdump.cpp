// The PE/COFF text dump: each block's lines on the fixtures (values confirmed
// with i686-w64-mingw32-objdump / x86_64-w64-mingw32-objdump) and on small
// hand-built images that place exactly the structure a case needs.

#include "coffbuilder.h"
#include "fileinfo/cofffile.h"

#include <QFile>
#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <memory>

using namespace coffbuilder;

namespace {

QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(VESKA_SOURCE_DIR "/tests/fileinfo/fixtures/") + QLatin1String(name));
    // An empty array stands for a file that cannot be opened; initTestCase() tests for it once,
    // with hello32.exe.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// Parses bytes it keeps alive itself, and dumps.
struct Dumped
{
    // Parses and prints at once, so a test only looks at result and text. The dump is taken even
    // when parsing fails, which lets nothingWithoutParse() check that such a record prints
    // nothing.
    explicit Dumped(const QByteArray& image) : bytes(image), file("image.exe")
    {
        result = file.parse(reinterpret_cast<const unsigned char*>(bytes.constData()), std::size_t(bytes.size()));
        text = capture([this](std::FILE* out) { file.print(out); });
    }
    // The text from the first occurrence of from up to (not including) to.
    QByteArray block(const QByteArray& from, const QByteArray& to) const
    {
        const qsizetype start = text.indexOf(from);
        // Returns a marker instead of an empty array, so a failed comparison shows which heading
        // was missing.
        if (start < 0)
            return QByteArray("<no " + from + ">");
        // The search for the end starts behind from, so text inside the opening heading cannot end
        // the block. If to does not occur, the block runs to the end of the dump.
        const qsizetype end = text.indexOf(to, start + from.size());
        return end < 0 ? text.mid(start) : text.mid(start, end - start);
    }
    // Declared before file, so it is built first and destroyed last; the pointer given to parse()
    // points into it.
    QByteArray bytes;
    COFFFile file;
    int result = 0;
    QByteArray text;
};

// An independent rendering of one dump line, for comparison.
QByteArray expectedHexLine(std::uint32_t offset, const QByteArray& bytes)
{
    // Offset in eight upper-case digits, then a colon and two spaces: 11 characters before the
    // first byte.
    QByteArray line = QByteArray::number(offset, 16).toUpper().rightJustified(8, '0') + ":  ";
    for (int i = 0; i < 16; ++i) {
        // Each byte takes three characters, and a missing one is replaced by three spaces. With
        // the extra space after the eighth byte the text column starts at 11 + 48 + 1 = 60,
        // however short the line is.
        line += i < bytes.size() ? bytes.mid(i, 1).toHex() + ' ' : QByteArray("   ");
        if (i == 7)
            line += ' ';
    }
    // Outside 0x20 to 0x7E a dot is shown. A char that is signed makes bytes from 0x80 on
    // negative, and these fail the first comparison. The loop takes every byte given, so callers
    // pass at most 16.
    for (char c : bytes)
        line += (c >= 0x20 && c <= 0x7E) ? c : '.';
    return line + '\n';
}

} // namespace

// Most tests cut one block out of a dump and compare it character by character, so a change in
// spacing fails them as surely as a wrong value. The real fixtures give values that another tool
// can confirm; the built images reach cases the fixtures do not have.
class TestCOFFDump : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void blocksInOrder();
    void fileHeaderBlock();
    void pe32PlusHeaderAndThunks();
    void sectionBlocks();
    void sectionCharacteristicsText_data();
    void sectionCharacteristicsText();
    void noDllFlagsLine();
    void debugBlocksOfFixture();
    void debugTypesAndThreeEntries();
    void miscAndCodeViewBlocks_data();
    void miscAndCodeViewBlocks();
    void coffDebugHeaderBlock();
    void importsBlock();
    void importsThroughFirstThunk();
    void boundImportsWithForwarders();
    void exportsBlock();
    void noExports();
    void symbolTableBlock();
    void emptySymbolTable();
    void rawDataDump();
    void twentyByteSection();
    void nothingWithoutParse();
    void machineNames_data();
    void machineNames();
    void nameTables();
    void namesFromTheImageAreEscaped_data();
    void namesFromTheImageAreEscaped();
};

void TestCOFFDump::initTestCase()
{
    // The dump prints time stamps as local time and the expected texts are in UTC. This has to
    // happen before the first dump is made.
    qputenv("TZ", "UTC");
    tzset();
    // When initTestCase() fails, Qt Test runs none of the test functions, so missing fixtures give
    // one clear message instead of a failure in each test.
    QVERIFY2(!fixture("hello32.exe").isEmpty(), "fixtures missing");
}

void TestCOFFDump::blocksInOrder()
{
    Dumped dump(fixture("exports32.dll"));
    QCOMPARE(dump.result, 1);
    // In the order they must appear. The number of symbols is printed in hexadecimal, so 3C stands
    // for 60 entries.
    const char* const headings[] = {"File Header\n",
                                    "Optional Header\n",
                                    "\nData Directory\n",
                                    "\nSection Table\n",
                                    "Debug Formats in File\n",
                                    "Imports Table:\n",
                                    "\nExports Table:\n\n",
                                    "No Miscellaneous Debug Information\n",
                                    "COFF Debug Info Header\n",
                                    "Symbol Table - 3C entries",
                                    "section: .text  size:",
                                    "section: .idata  size:"};
    // Starting at -1 lets the first heading stand at position 0. A missing heading is caught by
    // the same comparison, since indexOf() then returns -1, which is never greater than previous.
    qsizetype previous = -1;
    for (const char* heading : headings) {
        const qsizetype at = dump.text.indexOf(heading);
        QVERIFY2(at > previous, heading);
        previous = at;
    }
    QVERIFY(dump.text.startsWith("File Header\n"));
    QVERIFY(dump.text.endsWith("\n\n\n"));
}

void TestCOFFDump::fileHeaderBlock()
{
    Dumped dump(fixture("hello32.exe"));
    // The characteristics word 0306 is 0002 + 0004 + 0100 + 0200, and the four names follow from
    // the lowest bit to the highest. Sizes and addresses in the optional header are hexadecimal
    // without leading zeros, so "size of code 200" means 512 bytes. The stamp 6553F100 is
    // 1700000000 seconds after the epoch.
    const QByteArray expected = "File Header\n"
                                "  Machine:                      014C (i386)\n"
                                "  Number of Sections:           0005\n"
                                "  TimeDateStamp:                6553F100 -> Tue Nov 14 22:13:20 2023\n"
                                "  PointerToSymbolTable:         00000E00\n"
                                "  NumberOfSymbols:              0000006C\n"
                                "  SizeOfOptionalHeader:         00E0\n"
                                "  Characteristics:              0306\n"
                                "    EXECUTABLE_IMAGE\n"
                                "    LINE_NUMS_STRIPPED\n"
                                "    32BIT_MACHINE\n"
                                "    DEBUG_STRIPPED\n"
                                "Optional Header\n"
                                "  Magic                         010B\n"
                                "  linker version                2.40\n"
                                "  size of code                  200\n"
                                "  size of initialized data      800\n"
                                "  size of uninitialized data    0\n"
                                "  entrypoint RVA                1033\n"
                                "  base of code                  1000\n"
                                "  base of data                  0\n"
                                "  image base                    400000\n"
                                "  section align                 1000\n"
                                "  file align                    200\n"
                                "  required OS version           4.00\n"
                                "  image version                 1.00\n"
                                "  subsystem version             4.00\n"
                                "  Win32 Version                 0\n"
                                "  size of image                 6000\n"
                                "  size of headers               400\n"
                                "  checksum                      1DE1\n"
                                "  Subsystem                     0003 (Windows character)\n"
                                "  DLL flags                     0140\n"
                                "\n"
                                "  stack reserve size            200000\n"
                                "  stack commit size             1000\n"
                                "  heap reserve size             100000\n"
                                "  heap commit size              1000\n"
                                "  RVAs & sizes                  10\n";
    QCOMPARE(dump.block("File Header\n", "\nData Directory"), expected);
    const QByteArray directory = dump.block("\nData Directory\n", "\nSection Table");
    QVERIFY(directory.contains("  IMPORT       rva: 00004000  size: 00000090\n"));
    QVERIFY(directory.contains("  DEBUG        rva: 00003000  size: 0000001C\n"));
    QVERIFY(directory.contains("  DELAY_IMPORT rva: 00000000  size: 00000000\n"));
    // Entries 14 and 15, which have no name of their own.
    QCOMPARE(directory.count("  unused       rva: "), 2);
    // The line feed before the heading, the one after it, and one for each of the 16 entries.
    QCOMPARE(directory.count('\n'), 2 + 16);
}

void TestCOFFDump::pe32PlusHeaderAndThunks()
{
    // A PE32+ image: several optional header fields and the import thunks are 64 bits wide here,
    // so the later fields sit at other offsets than in hello32.exe.
    Dumped dump(fixture("hello64.exe"));
    QCOMPARE(dump.result, 1);
    // Confirmed with x86_64-w64-mingw32-objdump -p hello64.exe.
    QVERIFY(dump.text.contains("  Machine:                      8664 (AMD64)\n"));
    QVERIFY(dump.text.contains("  Magic                         020B\n"));
    // PE32+ has no such field; the line is still printed, with zero.
    QVERIFY(dump.text.contains("  base of data                  0\n"));
    // Needs 33 bits, so a base held or printed as 32 bits would come out as 40000000.
    QVERIFY(dump.text.contains("  image base                    140000000\n"));
    QVERIFY(dump.text.contains("  stack reserve size            200000\n"));
    QVERIFY(dump.text.contains("  heap commit size              1000\n"));
    QVERIFY(dump.text.contains("  RVAs & sizes                  10\n"));
    QVERIFY(dump.text.contains("  IMPORT       rva: 00003000  size: 000000B0\n"));
    // Thunks take 8 bytes each here. Read as 4-byte entries, the zero upper half of the first
    // would look like the end of the list and only ExitProcess would appear.
    QCOMPARE(dump.block("  Ordn  Name\n", "\nExports"), QByteArray("  Ordn  Name\n"
                                                                   "   366  ExitProcess\n"
                                                                   "   746  GetStdHandle\n"
                                                                   "  1567  WriteFile\n"));
}

void TestCOFFDump::sectionBlocks()
{
    // The characteristics 40000040 are 00000040 (initialized data) and 40000000 (read). The
    // alignment digit is zero, which prints as the default of 16.
    Dumped dump(fixture("hello32.exe"));
    // A name of exactly eight characters, with no terminator in the header.
    QCOMPARE(dump.block("  .buildid", "  .idata"), QByteArray("  .buildid  VirtSize: 00000035  VirtAddr:  00003000\n"
                                                              "    raw data offs:   00000800  raw data size: 00000200\n"
                                                              "    relocation offs: 00000000  relocations:   00000000\n"
                                                              "    line # offs:     00000000  line #'s:      00000000\n"
                                                              "    characteristics: 40000040\n"
                                                              "    INITIALIZED_DATA READ ALIGN_DEFAULT(16)\n\n"));
    // The name is padded to eight characters and followed by two spaces, hence five spaces after
    // ".text".
    QVERIFY(dump.text.contains("\nSection Table\n  .text     VirtSize: 000000A4  VirtAddr:  00001000\n"));
}

// The alignment is no flag but a number in bits 20 to 23: a value n means 2 to the power n - 1,
// and zero means the default. The other bits are printed as names, lowest bit first.
void TestCOFFDump::sectionCharacteristicsText_data()
{
    QTest::addColumn<uint>("characteristics");
    QTest::addColumn<QByteArray>("text");
    // The alignment digit is 5, so 2 to the power 4 gives 16 bytes; 20, 20000000 and 40000000 are
    // the three flags.
    QTest::newRow("code, 16-byte alignment") << 0x60500020u << QByteArray("    CODE EXECUTE READ ALIGN_16BYTES");
    QTest::newRow("no flags") << 0u << QByteArray("    ALIGN_DEFAULT(16)");
    // Alignment digit 7, so 2 to the power 6 gives 64.
    QTest::newRow("writable data, 64-byte alignment")
        << 0xC0700040u << QByteArray("    INITIALIZED_DATA READ WRITE ALIGN_64BYTES");
    // Sets the 28 bits outside the alignment field and alignment digit 1. Only 27 names are
    // expected, so one of the bits prints nothing.
    QTest::newRow("every flag bit, alignment 1")
        << 0xFF1FFFFFu
        << QByteArray("    DSECT NOLOAD GROUP NO_PAD COPY CODE INITIALIZED_DATA UNINITIALIZED_DATA OTHER INFO OVER "
                      "REMOVE COMDAT PROTECTED FARDATA SYSHEAP PURGEABLE LOCKED PRELOAD NRELOC_OVFL DISCARDABLE "
                      "NOT_CACHED NOT_PAGED SHARED EXECUTE READ WRITE ALIGN_1BYTES");
}

void TestCOFFDump::sectionCharacteristicsText()
{
    QFETCH(uint, characteristics);
    QFETCH(QByteArray, text);
    Image image;
    // The content does not matter here; the section only carries the characteristics into a
    // header.
    image.addSection(".text", 0x1000, characteristics, QByteArray(4, '\xC3'));
    Dumped dump(image.build());
    // The text has no line break of its own; the section block ends in two.
    QVERIFY2(dump.text.contains(
                 "    characteristics: " + QByteArray::number(characteristics, 16).toUpper().rightJustified(8, '0') +
                 "\n" + text + "\n\n"),
             dump.block("\nSection Table", "Debug Formats").constData());
}

void TestCOFFDump::noDllFlagsLine()
{
    Image image;
    // Zero drops the "DLL flags" line and also the blank line after it: the stack size must follow
    // the subsystem directly, while fileHeaderBlock() shows both lines for a value of 0140.
    image.dllCharacteristics = 0;
    Dumped dump(image.build());
    QVERIFY(!dump.text.contains("DLL flags"));
    QVERIFY(dump.text.contains("  Subsystem                     0003 (Windows character)\n"
                               "  stack reserve size            0\n"));
}

void TestCOFFDump::debugBlocksOfFixture()
{
    Dumped dump(fixture("hello32.exe"));
    // The numbers fit together: the 28-byte (1C) directory entry starts the section at RVA 3000
    // and file offset 800, so its data follows at 301C and 81C. The size 19 is 25 bytes:
    // signature, GUID and age take 24, and one zero byte ends an empty file name.
    QCOMPARE(dump.block("Debug Formats in File\n", "Imports Table:"),
             QByteArray("Debug Formats in File\n"
                        "  Type            Size     Address  FilePtr  Charactr TimeDate Version\n"
                        "  --------------- -------- -------- -------- -------- -------- --------\n"
                        "printing COFFDebugFormat object\n"
                        "  CODEVIEW        00000019 0000301C 0000081C 00000000 00000000 0.00\n"));
    // The build-id entry is an "RSDS" CodeView record.
    QCOMPARE(dump.block("No Miscellaneous Debug Information\n", "Symbol Table"),
             QByteArray("No Miscellaneous Debug Information\n"
                        "CodeView Signature: 53445352\n"
                        "Unhandled CodeView Information format RSDS\n"
                        "COFF Debug Info Header\n"));
    // Without CodeView data there is no CodeView line at all.
    Dumped dll(fixture("exports32.dll"));
    // The DLL has debug output blocks like the other fixture, so this shows that the line depends
    // on the data and is not a fixed heading.
    QVERIFY(!dll.text.contains("CodeView"));
}

void TestCOFFDump::debugTypesAndThreeEntries()
{
    Image image;
    // A debug directory entry takes 28 bytes, so three of them need 84 of these 96.
    QByteArray rdata(0x60, '\0');
    putDebugEntry(rdata, 0, 3, 0x10, 0);
    putDebugEntry(rdata, 28, 8, 0x20, 0);
    putDebugEntry(rdata, 56, 9, 0x30, 0);
    image.addSection(".rdata", 0x2000, 0x40000040, rdata);
    // Directory 6 is the debug directory. Its size in bytes sets the number of entries, here 84 /
    // 28 = 3.
    image.setDirectory(6, 0x2000, 3 * 28);
    Dumped dump(image.build());
    // The heading is not part of the block, as it starts at the first "printing". One such line
    // comes before each entry, in directory order.
    QCOMPARE(dump.block("printing", "Imports Table:"),
             QByteArray("printing COFFDebugFormat object\n"
                        "  FPO             00000010 00000000 00000000 00000000 5E0BE100 1.02\n"
                        "printing COFFDebugFormat object\n"
                        "  OMAP_FROM_SRC   00000020 00000000 00000000 00000000 5E0BE100 1.02\n"
                        "printing COFFDebugFormat object\n"
                        "  ???             00000030 00000000 00000000 00000000 5E0BE100 1.02\n"));
}

// Each row puts one debug entry into an image: type 4 is miscellaneous data, type 2 is CodeView.
// The expected text covers both blocks, so it also shows what the dump prints for the kind that is
// absent.
void TestCOFFDump::miscAndCodeViewBlocks_data()
{
    QTest::addColumn<std::uint32_t>("type");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("expected");

    QByteArray misc(0x40, '\0');
    // Data type 1 means the name of the image file; the name itself starts 12 bytes in.
    put32(misc, 0, 1);
    putText(misc, 12, "C:\\build\\app.exe");
    QTest::newRow("misc with a file name")
        << std::uint32_t(4) << misc << QByteArray("Miscellaneous Debug Information\n  C:\\build\\app.exe\n");
    QByteArray otherMisc(0x40, '\0');
    // With another data type the bytes are not taken for a name, and only the type number is
    // shown.
    put32(otherMisc, 0, 7);
    QTest::newRow("misc of another data type")
        << std::uint32_t(4) << otherMisc << QByteArray("Unknown Miscellaneous Debug Information type: 7\n");

    QByteArray nb10(0x40, '\0');
    // The signature is printed as a little-endian number, which turns the letters round: N B 1 0
    // is 4E 42 31 30 and prints as 3031424E. Offset, signature and age follow at 4, 8 and 12, and
    // the file name at 16.
    putText(nb10, 0, "NB10");
    put32(nb10, 4, 0);
    put32(nb10, 8, 0x3A2B1C0D);
    put32(nb10, 12, 3);
    putText(nb10, 16, "app.pdb");
    QTest::newRow("NB10 CodeView") << std::uint32_t(2) << nb10
                                   << QByteArray("No Miscellaneous Debug Information\n"
                                                 "CodeView Signature: 3031424E\n"
                                                 "  Offset: 00000000  Signature: 3A2B1C0D  Age: 00000003\n"
                                                 "  File: app.pdb\n");
    QByteArray nb09(0x40, '\0');
    // Shares the first three characters with NB10 but is another format, so only its signature may
    // be shown, none of its fields.
    putText(nb09, 0, "NB09");
    QTest::newRow("other CodeView") << std::uint32_t(2) << nb09
                                    << QByteArray("No Miscellaneous Debug Information\n"
                                                  "CodeView Signature: 3930424E\n"
                                                  "Unhandled CodeView Information format NB09\n");
}

void TestCOFFDump::miscAndCodeViewBlocks()
{
    QFETCH(std::uint32_t, type);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, expected);
    Image image;
    // 0x20 bytes leave room for one 28-byte debug entry.
    QByteArray rdata(0x20, '\0');
    image.addSection(".rdata", 0x2000, 0x40000040, rdata);
    const int dataSection = image.addSection(".debugdt", 0x3000, 0x42000040, data);
    // The entry holds the file offset of its data, which can only be asked for once the data
    // section has been added. That is why it is written into the image's own copy of the first
    // section and not into rdata beforehand.
    putDebugEntry(image.sections[0].data, 0, type, std::uint32_t(data.size()),
                  std::uint32_t(image.rawOffset(dataSection)));
    image.setDirectory(6, 0x2000, 28);
    Dumped dump(image.build());
    // From the end of the exports block (none here) to the COFF header block.
    QCOMPARE(dump.block("  None\n\n", "COFF Debug Info Header"), "  None\n\n" + expected);
}

void TestCOFFDump::coffDebugHeaderBlock()
{
    Image image;
    QByteArray rdata(0x20, '\0');
    image.addSection(".rdata", 0x2000, 0x40000040, rdata);
    QByteArray header(0x20, '\0');
    // Gives each of the eight fields a value of its own, 11111111 to 88888888, so two swapped
    // fields or a wrong offset show at once. The product is unsigned and its largest value still
    // fits 32 bits.
    for (int i = 0; i < 8; ++i)
        put32(header, 4 * i, 0x11111111u * (i + 1));
    const int headerSection = image.addSection(".coffhdr", 0x3000, 0x42000040, header);
    // Type 1 is COFF debug data; 0x20 is the size of its eight 4-byte fields.
    putDebugEntry(image.sections[0].data, 0, 1, 0x20, std::uint32_t(image.rawOffset(headerSection)));
    image.setDirectory(6, 0x2000, 28);
    Dumped dump(image.build());
    const QByteArray expected = "COFF Debug Info Header\n"
                                "  NumberOfSymbols:      11111111\n"
                                "  LvaToFirstSymbol:     22222222\n"
                                "  NumberOfLinenumbers:  33333333\n"
                                "  LvaToFirstLinenumber: 44444444\n"
                                "  RvaToFirstByteOfCode: 55555555\n"
                                "  RvaToLastByteOfCode:  66666666\n"
                                "  RvaToFirstByteOfData: 77777777\n"
                                "  RvaToLastByteOfData:  88888888\n";
    QCOMPARE(dump.block("COFF Debug Info Header\n", "Symbol Table"), expected);
    // The symbol table's own header view prints the same block.
    QCOMPARE(capture([&](std::FILE* out) { dump.file.getSymbolTable()->getHeader().print(out); }), expected);
}

void TestCOFFDump::importsBlock()
{
    // The number before each imported name is its hint in decimal, unlike most numbers in the
    // dump. A time stamp of zero means the imports are not bound and is still printed as a date,
    // the start of 1970.
    Dumped dump(fixture("hello32.exe"));
    // Confirmed with i686-w64-mingw32-objdump -p hello32.exe (Import Tables).
    QCOMPARE(dump.block("Imports Table:\n", "\nExports Table:"),
             QByteArray("Imports Table:\n"
                        "\n  KERNEL32.dll\n"
                        "  OrigFirstThunk:  00004028 (Unbound IAT)\n"
                        "  TimeDateStamp:   00000000 -> Thu Jan  1 00:00:00 1970\n"
                        "  ForwarderChain:  00000000\n"
                        "  First thunk RVA: 00004038\n"
                        "  Ordn  Name\n"
                        "   355  ExitProcess\n"
                        "   732  GetStdHandle\n"
                        "  1542  WriteFile\n"));
}

namespace {

// An import section at RVA 0x2000: one descriptor for "user32.dll" whose
// FirstThunk array at +0x40 holds a named import (hint 7, "MessageBoxA") and
// an ordinal import (#42); a second array at +0x60 holds bound addresses.
QByteArray importSection(std::uint32_t originalFirstThunk, std::uint32_t timeDateStamp, std::uint32_t firstThunk)
{
    // The zero fill ends every list in the section: the descriptor at 0 is followed by an empty
    // one at 20, the two thunks at 0x40 by a zero at 0x48, and those at 0x60 by one at 0x68. Each
    // text gets its terminator the same way.
    QByteArray idata(0x100, '\0');
    put32(idata, 0, originalFirstThunk);
    put32(idata, 4, timeDateStamp);
    // Pointers in an import section are RVAs, so offsets within idata need the section's address
    // 0x2000 added. An image that uses this data must place the section there.
    put32(idata, 12, 0x2000 + 0x30);
    put32(idata, 16, firstThunk);
    putText(idata, 0x30, "user32.dll");
    // Points to the hint and name at 0x80.
    put32(idata, 0x40, 0x2000 + 0x80);
    // The top bit marks an import by ordinal; the low 16 bits are the number, and there is no name
    // to follow.
    put32(idata, 0x44, 0x80000000u | 42);
    put32(idata, 0x60, 0x77D50000);
    put32(idata, 0x64, 0x77D51234);
    // The hint takes two bytes, so the name starts at 0x82.
    put16(idata, 0x80, 7);
    putText(idata, 0x82, "MessageBoxA");
    return idata;
}

} // namespace

void TestCOFFDump::importsThroughFirstThunk()
{
    Image image;
    // With OriginalFirstThunk at zero the names can only be found through FirstThunk, at RVA
    // 0x2040.
    image.addSection(".idata", 0x2000, 0xC0000040, importSection(0, 0, 0x2040));
    // Directory 1 is the import directory; 40 bytes are one 20-byte descriptor and the empty one
    // that ends the list.
    image.setDirectory(1, 0x2000, 40);
    Dumped dump(image.build());
    // The ordinal import prints its number alone, with no trailing spaces where a name would
    // stand.
    QCOMPARE(dump.block("Imports Table:\n", "\nExports Table:"),
             QByteArray("Imports Table:\n"
                        "\n  user32.dll\n"
                        "  OrigFirstThunk:  00000000 (Unbound IAT)\n"
                        "  TimeDateStamp:   00000000 -> Thu Jan  1 00:00:00 1970\n"
                        "  ForwarderChain:  00000000\n"
                        "  First thunk RVA: 00002040\n"
                        "  Ordn  Name\n"
                        "     7  MessageBoxA\n"
                        "    42\n"));
}

void TestCOFFDump::boundImportsWithForwarders()
{
    Image image;
    // Here both thunk arrays are in use: 0x2040 gives the names and ordinals, 0x2060 the bound
    // addresses. A time stamp of FFFFFFFF says that the real stamps are in the bound import
    // directory, which is directory 11.
    image.addSection(".idata", 0x2000, 0xC0000040, importSection(0x2040, 0xFFFFFFFF, 0x2060));
    image.setDirectory(1, 0x2000, 40);
    // The bound import table sits in the headers; its RVA is a file position.
    QByteArray bytes;
    // The position has to lie behind the section table and before the first section's data, which
    // the builder places at 0x400.
    const int table = 0x300;
    image.setDirectory(11, table, 0x60);
    // The directory entry goes in before the image is built, the table itself afterwards: it
    // belongs to no section, so it is written straight into the finished bytes.
    bytes = image.build();
    // A descriptor takes 8 bytes: time stamp (4), offset of the name (2), number of forwarder
    // references (2). References have the same size and follow their descriptor at once.
    put32(bytes, table + 0, 0x5E0BE100); // user32.dll, two forwarder references
    // Name offsets count from the start of the table, not of the image: 0x40 means file position
    // 0x340.
    put16(bytes, table + 4, 0x40);
    put16(bytes, table + 6, 2);
    put32(bytes, table + 8, 0x5E0BE101); // forwarder 1: ntdll.dll
    put16(bytes, table + 12, 0x50);
    put32(bytes, table + 16, 0x5E0BE102); // forwarder 2: gdi32.dll
    put16(bytes, table + 20, 0x5C);
    // Three 8-byte records precede it: the first descriptor and its two references. A reader that
    // ignored the count of 2 would take the references for modules. The zeros behind this record
    // end the table.
    put32(bytes, table + 24, 0x5E0BE103); // the next descriptor: kernel32.dll
    put16(bytes, table + 28, 0x66);
    put16(bytes, table + 30, 0);
    putText(bytes, table + 0x40, "user32.dll");
    putText(bytes, table + 0x50, "ntdll.dll");
    putText(bytes, table + 0x5C, "gdi32.dll");
    // Directly follows the terminator of "gdi32.dll", which takes 0x5C to 0x65, so a missing end
    // of text would show in the dump.
    putText(bytes, table + 0x66, "kernel32.dll");
    Dumped dump(bytes);
    // Entries of the two thunk arrays are paired by position: MessageBoxA with 77D50000, ordinal
    // 42 with 77D51234. The four stamps differ by one second each, so a stamp printed for the
    // wrong module is noticed.
    QCOMPARE(dump.block("  Ordn  Name\n", "\nExports Table:"),
             QByteArray("  Ordn  Name\n"
                        "     7  MessageBoxA (Bound to: 77D50000)\n"
                        "    42 (Bound to: 77D51234)\n"
                        "Bound import descriptors:\n\n"
                        "  Module        TimeDate\n"
                        "  ------------  --------\n"
                        "  user32.dll    5E0BE100 -> Wed Jan  1 00:00:00 2020\n"
                        "    forwarder:  ntdll.dll     5E0BE101 -> Wed Jan  1 00:00:01 2020\n"
                        "    forwarder:  gdi32.dll     5E0BE102 -> Wed Jan  1 00:00:02 2020\n"
                        "  kernel32.dll  5E0BE103 -> Wed Jan  1 00:00:03 2020\n"
                        "\n"));
    // The stamp must be treated as unsigned, 4294967295 seconds, which falls in 2106. As a signed
    // value it would be -1 and print a date in 1969.
    QVERIFY(dump.text.contains("  TimeDateStamp:   FFFFFFFF -> Sun Feb  7 06:28:15 2106\n"));
}

void TestCOFFDump::exportsBlock()
{
    // The table has eight slots but five lines are expected, since empty slots are left out. The
    // ordinal is the base plus the slot number, so slot 6 with base 1 gives 7. Ordinal 5 is
    // exported without a name. For the two forwarders the entry RVA leads to a text, not to code.
    Dumped dump(fixture("exports32.dll"));
    // Confirmed with i686-w64-mingw32-objdump -p exports32.dll (Export Address Table).
    QCOMPARE(dump.block("\nExports Table:\n\n", "No Miscellaneous"),
             QByteArray("\nExports Table:\n\n"
                        "  Name:            exports.dll\n"
                        "  Characteristics: 00000000\n"
                        "  TimeDateStamp:   6553F100 -> Tue Nov 14 22:13:20 2023\n"
                        "  Version:         0.00\n"
                        "  Ordinal base:    00000001\n"
                        "  # of functions:  00000008\n"
                        "  # of Names:      00000004\n"
                        "\n  Entry Pt  Ordn  Name\n"
                        "  00001000     1  addNumbers\n"
                        "  00001015     2  multiplyNumbers\n"
                        "  0000100B     5\n"
                        "  00003095     7  forwardedTicks (forwarder -> kernel32.GetTickCount)\n"
                        "  00003077     8  forwardedSleep (forwarder -> kernel32.Sleep)\n"));
    // The forwarder text must come out the same for this second build of the DLL.
    Dumped stripped(fixture("exports32-stripped.dll"));
    QVERIFY(stripped.text.contains("  00003095     7  forwardedTicks (forwarder -> kernel32.GetTickCount)\n"));
}

void TestCOFFDump::noExports()
{
    Dumped dump(fixture("hello32.exe"));
    // The heading stays when there is no export directory, followed by "None", and the next block
    // starts after one blank line.
    QVERIFY(dump.text.contains("\nExports Table:\n\n  None\n\nNo Miscellaneous Debug Information\n"));
}

void TestCOFFDump::symbolTableBlock()
{
    // Indexes are hexadecimal and also count auxiliary records, so an entry with one of them is
    // followed by a gap: 0000, then 0002. The lines marked with * are those records, shown in a
    // form that depends on the symbol they belong to.
    Dumped dump(fixture("hello32.exe"));
    // Confirmed with i686-w64-mingw32-objdump -t hello32.exe.
    QCOMPARE(dump.block("Symbol Table - ", "0008 "),
             QByteArray("Symbol Table - 6C entries  (* = auxillary symbol)\n"
                        "Indx Sectn Value    Type  Storage  Name\n"
                        "---- ----- -------- ----- -------  --------\n"
                        "0000 DEBUG 0000000C  0000 FILE     .file\n"
                        "     * hello.c\n"
                        "0002     1 00000000  0020 EXTERNAL _computeChecksumOfGreeting\n"
                        "     * tag: 0000  size: 0000  Line #'s: 00000000  next fn: 0000\n"
                        "0004     1 00000033  0020 EXTERNAL _fixtureEntryPoint@0\n"
                        "0005     2 00000000  0000 STATIC   _greeting\n"
                        "0006     1 00000000  0000 STATIC   .text\n"
                        "     * Section: 0000  Len: 00092  Relocs: 0005  LineNums: 0000\n"));
    // A symbol without a section shows UNDEF in the section column, where others have a number.
    QVERIFY(dump.text.contains("0020 UNDEF 00000000  0000 STATIC   .text\n"));
    // The last of the 6C entries, so the table is read to its end.
    QVERIFY(dump.text.contains("006B UNDEF 00000000  0000 EXTERNAL ___crt_xt_end__\n"));
}

void TestCOFFDump::emptySymbolTable()
{
    Image image;
    image.addSection(".text", 0x1000, 0x60000020, QByteArray(4, '\xC3'));
    Dumped dump(image.build());
    // The headings are printed even for a table without entries.
    QCOMPARE(dump.block("Symbol Table - ", "section: "), QByteArray("Symbol Table - 0 entries  (* = auxillary symbol)\n"
                                                                    "Indx Sectn Value    Type  Storage  Name\n"
                                                                    "---- ----- -------- ----- -------  --------\n"));
}

void TestCOFFDump::rawDataDump()
{
    const QByteArray bytes = fixture("hello32.exe");
    Dumped dump(bytes);
    const QByteArray text = dump.block("section: .text  ", "section: .rdata");
    QVERIFY(text.startsWith("section: .text  size: 00000200  file offs: 00000400\n"));
    // 0x200 bytes: 32 full lines, then the section's blank line and the report's two.
    QCOMPARE(text.count('\n'), 1 + 32 + 1 + 2);
    QVERIFY(text.contains(expectedHexLine(0, bytes.mid(0x400, 16))));
    // The last full line: 31 * 16 is 0x1F0, and 0x400 + 0x1F0 is 0x5F0 in the file.
    QVERIFY(text.contains(expectedHexLine(0x1F0, bytes.mid(0x5F0, 16))));
    // i686-w64-mingw32-objdump -s -j .text: 401000 538b4c24 080fb601 84c07420 bb000000  S.L$......t ....
    QVERIFY(text.contains("00000000:  53 8b 4c 24 08 0f b6 01  84 c0 74 20 bb 00 00 00 S.L$......t ....\n"));
}

void TestCOFFDump::twentyByteSection()
{
    QByteArray data;
    for (int i = 0; i < 20; ++i)
        data.append(char(0x41 + i));
    // Replaces the fourth byte, 'D', by a line feed. It must appear as 0a among the bytes and as a
    // dot in the text column; printed raw it would split the line.
    data[3] = '\n';
    Image image;
    image.addSection(".tiny", 0x1000, 0x40000040, data);
    Dumped dump(image.build());
    // The dump ends in four line feeds after "QRST", so the cut falls right behind the text and
    // the lines hold no trailing rest.
    const QByteArray text = dump.block("section: .tiny", "\n\n\n");
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines.value(0), QByteArray("section: .tiny  size: 00000014  file offs: 00000400"));
    QCOMPARE(lines.value(1),
             QByteArray("00000000:  41 42 43 0a 45 46 47 48  49 4a 4b 4c 4d 4e 4f 50 ABC.EFGHIJKLMNOP"));
    // 60 characters before the text column and 16 in it.
    QCOMPARE(lines.value(1).size(), 76);
    // The last 4 of the 20 bytes; the 12 missing ones leave blanks, and nothing is filled up from
    // beyond the section.
    QCOMPARE(lines.value(2), QByteArray("00000010:  51 52 53 54                                      QRST"));
    // The character column starts in column 61 on the short line too.
    QCOMPARE(lines.value(2).indexOf("QRST"), 60);
    // One line feed ends the last line, one is the section's blank line, and two close the report.
    QVERIFY(dump.text.endsWith("QRST\n\n\n\n"));
}

void TestCOFFDump::nothingWithoutParse()
{
    // A record that was never given any bytes must print nothing at all, not even headings.
    COFFFile record("never-parsed.exe");
    QVERIFY(capture([&](std::FILE* out) { record.print(out); }).isEmpty());
    // e_lfanew is zero here and so points back at the "MZ", where no PE signature stands. parse()
    // returns 0, and print() must then behave as it does before any parse.
    Dumped notPE(QByteArray("MZ") + QByteArray(0x100, '\0'));
    QCOMPARE(notPE.result, 0);
    QVERIFY(notPE.text.isEmpty());
}

void TestCOFFDump::machineNames_data()
{
    QTest::addColumn<uint>("machine");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("i386") << 0x14Cu << QByteArray("014C (i386)");
    QTest::newRow("R3000 big endian") << 0xA0u << QByteArray("00A0 (R3000 big endian)");
    QTest::newRow("Alpha") << 0x184u << QByteArray("0184 (Alpha)");
    QTest::newRow("PowerPC") << 0x1F0u << QByteArray("01F0 (PowerPC)");
    QTest::newRow("AMD64") << 0x8664u << QByteArray("8664 (AMD64)");
    QTest::newRow("ARM64") << 0xAA64u << QByteArray("AA64 (ARM64)");
    QTest::newRow("ARMNT") << 0x1C4u << QByteArray("01C4 (ARMNT)");
    // A value without a name still shows its number, so the information is not lost.
    QTest::newRow("IA-64 is not named") << 0x200u << QByteArray("0200 (unknown)");
}

void TestCOFFDump::machineNames()
{
    QFETCH(uint, machine);
    QFETCH(QByteArray, line);
    QByteArray bytes = Image().build();
    // The machine type is the first field behind the 4-byte signature. It is changed in the
    // finished image and nothing else is, so the line can depend on this field alone.
    put16(bytes, Image::ntHeaders + 4, std::uint16_t(machine));
    Dumped dump(bytes);
    QVERIFY2(dump.text.contains("  Machine:                      " + line + "\n"), dump.text.left(120).constData());
}

void TestCOFFDump::nameTables()
{
    // Checks the name functions directly, mostly at the edges of their ranges, where an index that
    // is off by one would return a neighbour's name or read outside the names.
    QCOMPARE(QByteArray(cofftext::subsystemName(1)), QByteArray("Native"));
    QCOMPARE(QByteArray(cofftext::subsystemName(2)), QByteArray("Windows GUI"));
    QCOMPARE(QByteArray(cofftext::subsystemName(7)), QByteArray("Posix character"));
    QCOMPARE(QByteArray(cofftext::subsystemName(10)), QByteArray("unknown"));
    QCOMPARE(QByteArray(cofftext::debugTypeName(0)), QByteArray("UNKNOWN/BORLAND"));
    QCOMPARE(QByteArray(cofftext::debugTypeName(8)), QByteArray("OMAP_FROM_SRC"));
    QCOMPARE(QByteArray(cofftext::debugTypeName(9)), QByteArray("???"));
    QCOMPARE(QByteArray(cofftext::dataDirectoryName(13)), QByteArray("DELAY_IMPORT"));
    QCOMPARE(QByteArray(cofftext::dataDirectoryName(14)), QByteArray("unused"));
    QCOMPARE(QByteArray(cofftext::storageClassName(18)), QByteArray("BIT_FIELD"));
    // The storage classes have a hole: 18 is the last of the low range and 100 the first of the
    // next, so 19 and 99 are both unnamed. The second range ends at 105.
    QCOMPARE(QByteArray(cofftext::storageClassName(19)), QByteArray("???"));
    QCOMPARE(QByteArray(cofftext::storageClassName(99)), QByteArray("???"));
    QCOMPARE(QByteArray(cofftext::storageClassName(100)), QByteArray("BLOCK"));
    QCOMPARE(QByteArray(cofftext::storageClassName(105)), QByteArray("WEAK_EXTERNAL"));
    QCOMPARE(QByteArray(cofftext::storageClassName(106)), QByteArray("???"));
    QCOMPARE(QByteArray(cofftext::storageClassName(255)), QByteArray("???"));
    // A001 is 0001 + 2000 + 8000, the lowest bit, the highest bit and one between them; bits that
    // are not set must leave no line.
    const QByteArray flags = capture([](std::FILE* out) { cofftext::printFileCharacteristics(out, 0xA001); });
    QCOMPARE(flags, QByteArray("    RELOCS_STRIPPED\n    DLL\n    BYTES_REVERSED_HI\n"));
}

void TestCOFFDump::namesFromTheImageAreEscaped_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QByteArray>("shown");
    {
        Image image;
        // Control bytes are shown as a backslash, x and two hexadecimal digits. The four-byte name
        // becomes seven characters, and the padding to eight counts this longer form, so the
        // column stays in line.
        image.addSection("\x1b[2J", 0x1000, 0x60000020, QByteArray(16, '\x90'));
        QTest::newRow("section name that clears the screen") << image.build() << QByteArray("  \\x1b[2J   VirtSize");
    }
    {
        QByteArray idata = importSection(0, 0, 0x2040);
        // Covers the default "user32.dll" completely. The real backslash is expected unchanged
        // while the line feed becomes a backslash and an n, so the text stays on one line.
        putText(idata, 0x30, "C:\\dll\nFAKE");
        Image image;
        image.addSection(".idata", 0x2000, 0xC0000040, idata);
        image.setDirectory(1, 0x2000, 40);
        QTest::newRow("module name that forges a line") << image.build() << QByteArray("\n  C:\\dll\\nFAKE\n");
    }
    {
        QByteArray idata = importSection(0, 0, 0x2040);
        // Written behind the hint at 0x80, over "MessageBoxA". It brings three bytes that need
        // escaping: the escape character, the bell 07 and FF, which is outside ASCII.
        putText(idata, 0x82, "Msg\x1b]0;pwn\x07\xff");
        Image image;
        image.addSection(".idata", 0x2000, 0xC0000040, idata);
        image.setDirectory(1, 0x2000, 40);
        QTest::newRow("imported name that retitles the terminal")
            << image.build() << QByteArray("     7  Msg\\x1b]0;pwn\\x07\\xff\n");
    }
}

void TestCOFFDump::namesFromTheImageAreEscaped()
{
    QFETCH(QByteArray, image);
    QFETCH(QByteArray, shown);
    const Dumped dump(image);
    QVERIFY2(dump.text.contains(shown), dump.text.constData());
    // Nothing of the image reaches the terminal raw: line feeds are the dump's own.
    for (const char c : dump.text) {
        // A plain char may be signed, and bytes from 0x80 on would then be negative and print as
        // the wrong number in the message.
        const auto byte = static_cast<unsigned char>(c);
        // Checks the whole dump, not only the line with the name, since the same bytes also pass
        // through the raw data part. Allowed are the line feed and 0x20 to 0x7E; tabs, DEL and
        // everything from 0x80 on are refused.
        QVERIFY2(byte == '\n' || (byte >= 0x20 && byte != 0x7F && byte < 0x80),
                 qPrintable(QStringLiteral("raw byte %1 in the dump").arg(byte, 2, 16, QLatin1Char('0'))));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestCOFFDump)
#include "tst_coffdump.moc"
