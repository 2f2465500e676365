// The PE/COFF reader: views, lookups and hostile-input handling. Fixture values
// were confirmed with binutils-mingw-w64 (i686-w64-mingw32-objdump -x / -p / -t,
// x86_64-w64-mingw32-objdump -p), see fixtures/build-fixtures.sh.

#include "coffbuilder.h"
#include "fileinfo/cofffile.h"

#include <QFile>
#include <QtTest>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

using namespace coffbuilder;

namespace {

// Yields an empty array when the file can't be opened, so a missing fixture shows up as an empty
// image and not as an error of its own. initTestCase checks one fixture for this, and
// truncatedFixtures checks its own again before indexing into the bytes.
QByteArray fixture(const char* name)
{
    QFile file(QStringLiteral(VESKA_SOURCE_DIR "/tests/fileinfo/fixtures/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// The image in a heap block of exactly its size, so that AddressSanitizer
// reports a read of even one byte past the end.
struct ExactImage
{
    explicit ExactImage(const QByteArray& bytes) : size(static_cast<std::size_t>(bytes.size()))
    {
        // An empty image still gets a one-byte block, but bytes() then answers null, so the parser
        // is called with a null pointer and size 0. The "empty file" row depends on this. The
        // block isn't zeroed, because memcpy fills it completely whenever size isn't 0.
        data.reset(new unsigned char[size ? size : 1]);
        if (size)
            std::memcpy(data.get(), bytes.constData(), size);
    }
    const unsigned char* bytes() const { return size ? data.get() : nullptr; }
    std::unique_ptr<unsigned char[]> data;
    std::size_t size;
};

// Parses in the constructor and keeps the return value in result, so a test can hold image, reader
// and outcome as one local object. A failed parse raises nothing here: a test that needs success
// has to compare result with 1 itself.
struct Parsed
{
    explicit Parsed(const QByteArray& bytes) : image(bytes), file("image.exe")
    {
        result = file.parse(image.bytes(), image.size);
    }
    // Declared before file on purpose of lifetime: members are destroyed in reverse order, so the
    // bytes handed to parse() outlive the reader and whatever views it keeps into them. Swapping
    // the two members would end the buffer first.
    ExactImage image;
    COFFFile file;
    int result = 0;
};

} // namespace

// Qt Test runs the private slots as test functions, with initTestCase ahead of the others. A slot
// whose name ends in _data isn't a test itself but fills the table for the slot of the same name,
// which then runs once per row. A new test must be declared here to be run.
class TestCOFFImage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fixtureHeaders_data();
    void fixtureHeaders();
    void pe32PlusLayout();
    void sectionTableAndLookups();
    void imports_data();
    void imports();
    void exportsOfDll();
    void exportsInStrippedTwin();
    void symbolsWithLongNames();
    void noSymbols();
    void debugDirectoryOfFixture();
    void threeDebugEntries();
    void debugSectionGivesEntryCount();
    void malformed_data();
    void malformed();
    void truncatedFixtures_data();
    void truncatedFixtures();
    void reparseReplacesViews();
};

void TestCOFFImage::initTestCase()
{
    // The time text expected in fixtureHeaders is 1700000000 written as UTC, while a ctime-style
    // text follows the local zone. Setting TZ and calling tzset() before the first parse makes the
    // result the same on machines in other zones.
    qputenv("TZ", "UTC");
    tzset();
    QVERIFY2(!fixture("hello32.exe").isEmpty(), "fixtures missing");
}

void TestCOFFImage::fixtureHeaders_data()
{
    // Column names and types must match the QFETCH lines of fixtureHeaders exactly, as Qt Test
    // looks values up by name and checks the type. That is why the numbers in the rows carry a u
    // suffix and the image base is written with Q_UINT64_C.
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("machine");
    QTest::addColumn<uint>("sections");
    QTest::addColumn<uint>("characteristics");
    QTest::addColumn<uint>("magic");
    QTest::addColumn<uint>("entryPoint");
    QTest::addColumn<qulonglong>("imageBase");
    QTest::addColumn<uint>("sizeOfImage");
    QTest::addColumn<uint>("checkSum");
    QTest::addColumn<uint>("numberOfSymbols");
    QTest::addColumn<uint>("initializedData");

    QTest::newRow("32-bit exe") << "hello32.exe" << 0x14Cu << 5u << 0x306u << 0x10Bu << 0x1033u << Q_UINT64_C(0x400000)
                                << 0x6000u << 0x1DE1u << 0x6Cu << 0x800u;
    QTest::newRow("32-bit dll") << "exports32.dll" << 0x14Cu << 4u << 0x2306u << 0x10Bu << 0x1021u
                                << Q_UINT64_C(0x6D9C0000) << 0x5000u << 0x5EEBu << 0x3Cu << 0x600u;
    // Differs from the plain DLL in the characteristics by bit 0x8 (0x230E against 0x2306) and has
    // a symbol count of 0. The image base and checksum differ too, so the two DLLs can't be
    // compared byte for byte.
    QTest::newRow("stripped dll") << "exports32-stripped.dll" << 0x14Cu << 4u << 0x230Eu << 0x10Bu << 0x1021u
                                  << Q_UINT64_C(0x6AF40000) << 0x5000u << 0x8272u << 0u << 0x600u;
    QTest::newRow("64-bit exe") << "hello64.exe" << 0x8664u << 3u << 0x226u << 0x20Bu << 0x1034u
                                << Q_UINT64_C(0x140000000) << 0x4000u << 0x6BE7u << 0x6Au << 0x400u;
}

void TestCOFFImage::fixtureHeaders()
{
    QFETCH(QString, name);
    Parsed parsed(fixture(name.toLatin1().constData()));
    // Stops the row here if the parse failed, before the header is fetched and dereferenced below.
    QCOMPARE(parsed.result, 1);
    COFFFileHeader* header = parsed.file.getFileHeader();
    QVERIFY(header);
    QFETCH(uint, machine);
    QFETCH(uint, sections);
    QFETCH(uint, characteristics);
    QFETCH(uint, magic);
    QFETCH(uint, entryPoint);
    QFETCH(qulonglong, imageBase);
    QFETCH(uint, sizeOfImage);
    QFETCH(uint, checkSum);
    QFETCH(uint, numberOfSymbols);
    QFETCH(uint, initializedData);
    QCOMPARE(uint(header->getMachine()), machine);
    QCOMPARE(uint(header->getNumberOfSections()), sections);
    QCOMPARE(uint(header->getCharacteristics()), characteristics);
    QCOMPARE(uint(header->getMagic()), magic);
    QCOMPARE(header->getAddressOfEntryPoint(), entryPoint);
    // The image base and the stack and heap sizes are 4 bytes wide in PE32 and 8 in PE32+.
    // Widening them to qulonglong lets one set of comparisons serve both kinds of fixture;
    // 0x140000000 of the 64-bit row wouldn't fit in 32 bits.
    QCOMPARE(qulonglong(header->getImageBase()), imageBase);
    QCOMPARE(header->getSizeOfImage(), sizeOfImage);
    QCOMPARE(header->getCheckSum(), checkSum);
    QCOMPARE(header->getNumberOfSymbols(), numberOfSymbols);
    QCOMPARE(header->getSizeOfInitializedData(), initializedData);
    // Shared by every fixture (same linker, same link time).
    QCOMPARE(header->getTimeDateStamp(), 1700000000u);
    // Wrapping both sides in QByteArray compares characters and not pointers. The expected text
    // includes the closing newline of the ctime format and holds only with the UTC zone set in
    // initTestCase.
    QCOMPARE(QByteArray(header->getTimeDateText()), QByteArray("Tue Nov 14 22:13:20 2023\n"));
    QCOMPARE(header->getSizeOfCode(), 0x200u);
    QCOMPARE(header->getBaseOfCode(), 0x1000u);
    QCOMPARE(header->getSectionAlignment(), 0x1000u);
    QCOMPARE(header->getFileAlignment(), 0x200u);
    QCOMPARE(header->getSizeOfHeaders(), 0x400u);
    QCOMPARE(uint(header->getSubsystem()), 3u);
    QCOMPARE(qulonglong(header->getSizeOfStackReserve()), Q_UINT64_C(0x200000));
    QCOMPARE(qulonglong(header->getSizeOfStackCommit()), Q_UINT64_C(0x1000));
    QCOMPARE(qulonglong(header->getSizeOfHeapReserve()), Q_UINT64_C(0x100000));
    QCOMPARE(qulonglong(header->getSizeOfHeapCommit()), Q_UINT64_C(0x1000));
    QCOMPARE(header->getNumberOfRvaAndSizes(), 16u);
    // The header's count and the number of entries in the table are separate facts: the table may
    // hold fewer when the file is cut, as the "section table cut short" row shows. In these whole
    // fixtures they must agree.
    QCOMPARE(parsed.file.getSectionTable()->getCount(), std::size_t(sections));
    char text[32];
    header->getLinkerVersionText(text, sizeof text);
    QCOMPARE(QByteArray(text), QByteArray("2.40"));
    header->getOSVersionText(text, sizeof text);
    QCOMPARE(QByteArray(text), QByteArray("4.00"));
    // Version texts are cut to the caller's buffer.
    header->getLinkerVersionText(text, 3);
    QCOMPARE(QByteArray(text), QByteArray("2."));
}

void TestCOFFImage::pe32PlusLayout()
{
    Parsed parsed(fixture("hello64.exe"));
    QCOMPARE(parsed.result, 1);
    QVERIFY(parsed.file.isPE32Plus());
    COFFFileHeader* header = parsed.file.getFileHeader();
    QCOMPARE(QByteArray(header->getMachineName()), QByteArray("AMD64"));
    // No BaseOfData in PE32+: those bytes belong to the 8-byte image base.
    QCOMPARE(header->getBaseOfData(), 0u);
    // 136 is 4 bytes of signature, 20 of file header and 112 of fixed PE32+ fields. In a PE32
    // image the directories would start 16 bytes earlier, at 120, because the fixed part there is
    // 96 bytes.
    QCOMPARE(header->getDataDirectoryOffset(), parsed.file.getNTHeadersPosition() + 136);
    QCOMPARE(uint(header->getDllCharacteristics()), 0x160u);
    // objdump -p: Entry 1 00003000 000000b0 Import Directory
    QCOMPARE(parsed.file.getDataDirectoryRva(1), 0x3000u);
    QCOMPARE(parsed.file.getDataDirectorySize(1), 0xB0u);
    QCOMPARE(parsed.file.getDataDirectoryRva(0), 0u);
}

void TestCOFFImage::sectionTableAndLookups()
{
    Parsed parsed(fixture("hello32.exe"));
    QCOMPARE(parsed.result, 1);
    const COFFSectionTable* table = parsed.file.getSectionTable();
    QCOMPARE(table->getCount(), std::size_t(5));
    // objdump -h: name, size, VMA - image base, file offset.
    const char* const names[] = {".text", ".rdata", ".buildid", ".idata", ".reloc"};
    // Virtual sizes are all smaller than the 0x200 bytes of raw data, which lets the lookups below
    // tell apart a reader that limits sections by VirtualSize from one that limits them by raw
    // size.
    const uint virtualSizes[] = {0xA4, 0x2C, 0x35, 0x90, 0x14};
    for (int i = 0; i < 5; ++i) {
        const COFFSection& section = table->getSection(i);
        QCOMPARE(QString::fromStdString(section.getName()), QString::fromLatin1(names[i]));
        QCOMPARE(section.getVirtualSize(), virtualSizes[i]);
        // The sections are one 0x1000 page apart in memory but 0x200 apart in the file. For
        // .idata, i is 3, which gives RVA 0x4000 and file position 0xA00.
        QCOMPARE(section.getVirtualAddress(), 0x1000u * (i + 1));
        QCOMPARE(section.getPointerToRawData(), 0x400u + 0x200u * i);
        QCOMPARE(section.getSizeOfRawData(), 0x200u);
    }
    QCOMPARE(table->getSection(0).getCharacteristics(), 0x60000020u);

    // Compares addresses, so the lookup has to return a pointer to the table's own entry; an equal
    // copy would fail.
    QCOMPARE(parsed.file.findSectionByName(".idata"), &table->getSection(3));
    QCOMPARE(parsed.file.findSectionByName(".buildid"), &table->getSection(2));
    // Compared as a text of at most 8 characters.
    QCOMPARE(parsed.file.findSectionByName(".buildidX"), &table->getSection(2));
    // A leading part of a name isn't enough: ".build" must not find ".buildid". The cut to 8
    // characters above applies to long names, where ".buildidX" loses its X.
    QVERIFY(!parsed.file.findSectionByName(".build"));
    QVERIFY(!parsed.file.findSectionByName(".data"));

    QCOMPARE(parsed.file.findSection(0x4000), &table->getSection(3));
    // The last address of .idata: 0x4000 plus its virtual size 0x90, less one. The range is half
    // open, so the next address, 0x4090, is already outside.
    QCOMPARE(parsed.file.findSection(0x408F), &table->getSection(3));
    // Past VirtualSize (0x90) belongs to no section, even though raw data is 0x200.
    QVERIFY(!parsed.file.findSection(0x4090));
    QVERIFY(!parsed.file.findSection(0xFFF));
    // The RVA is 0x80 into .idata, which starts at 0x4000 in memory and 0xA00 in the file, hence
    // 0xA80. The value_or(0) turns a missing result into a failed comparison.
    QCOMPARE(parsed.file.rvaToPointer(0x4080).value_or(0), std::uint64_t(0xA80));
    QVERIFY(!parsed.file.rvaToPointer(0x9000));
    // The optional can be dereferenced here because the same lookup was compared with 0xA80 two
    // checks earlier, and a failed QCOMPARE leaves the function.
    QCOMPARE(parsed.file.getImage().cString(*parsed.file.rvaToPointer(0x4080)), std::string("KERNEL32.dll"));

    // Indexes not below NumberOfRvaAndSizes answer 0.
    QCOMPARE(parsed.file.getDataDirectoryRva(6), 0x3000u);
    QCOMPARE(parsed.file.getDataDirectorySize(6), 0x1Cu);
    // This image has 16 directories, so 16 is the first index outside. The largest 32-bit index in
    // the next check would wrap if it were multiplied by the 8-byte entry size in 32 bits before
    // being tested against the count.
    QCOMPARE(parsed.file.getDataDirectoryRva(16), 0u);
    QCOMPARE(parsed.file.getDataDirectorySize(0xFFFFFFFF), 0u);

    // Lookups must also work on an object on which parse() hasn't been called: they answer 0 or
    // nothing and don't touch an image that isn't there.
    COFFFile unparsed("unparsed.exe");
    QCOMPARE(unparsed.getDataDirectoryRva(1), 0u);
    QVERIFY(!unparsed.findSection(0x1000));
    QVERIFY(!unparsed.rvaToPointer(0x1000));
}

void TestCOFFImage::imports_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<uint>("originalFirstThunk");
    QTest::addColumn<uint>("firstThunk");
    QTest::addColumn<uint>("nameRva");
    // objdump -p, "The Import Tables".
    QTest::newRow("32-bit") << "hello32.exe" << 0x4028u << 0x4038u << 0x4080u;
    // The two thunk tables start 0x20 apart here and 0x10 apart in the 32-bit row, which is four
    // slots of 8 and of 4 bytes. The descriptor itself has the same 20-byte layout in both
    // formats.
    QTest::newRow("64-bit") << "hello64.exe" << 0x3028u << 0x3048u << 0x30A0u;
}

void TestCOFFImage::imports()
{
    QFETCH(QString, name);
    QFETCH(uint, originalFirstThunk);
    QFETCH(uint, firstThunk);
    QFETCH(uint, nameRva);
    Parsed parsed(fixture(name.toLatin1().constData()));
    const COFFImportsSection* imports = parsed.file.getImportsSection();
    // The list of descriptors ends with an all-zero one, which doesn't count as an import, so a
    // program that uses a single DLL gives 1.
    QCOMPARE(imports->getCount(), std::size_t(1));
    const COFFImportDescriptor& descriptor = imports->getDescriptor(0);
    QCOMPARE(descriptor.getOriginalFirstThunk(), originalFirstThunk);
    QCOMPARE(descriptor.getFirstThunk(), firstThunk);
    QCOMPARE(descriptor.getNameRva(), nameRva);
    QCOMPARE(descriptor.getTimeDateStamp(), 0u);
    QCOMPARE(QString::fromStdString(descriptor.getName()), QStringLiteral("KERNEL32.dll"));
}

void TestCOFFImage::exportsOfDll()
{
    Parsed parsed(fixture("exports32.dll"));
    const COFFExportsSection* exports = parsed.file.getExportsSection();
    QVERIFY(exports->hasExports());
    // The export data lies where RVA and file position differ.
    const COFFSection* edata = parsed.file.findSectionByName(".edata");
    QVERIFY(edata);
    // With RVA 0x3000 stored at file position 0x800, a reader that used an export RVA directly as
    // a file offset would be 0x2800 bytes off. A fixture with equal values would hide that
    // mistake.
    QCOMPARE(edata->getVirtualAddress(), 0x3000u);
    QCOMPARE(edata->getPointerToRawData(), 0x800u);
    // objdump -p: exports.dll, base 1, 8 functions, 4 names.
    QCOMPARE(QString::fromStdString(exports->getName()), QStringLiteral("exports.dll"));
    QCOMPARE(exports->getBase(), 1u);
    QCOMPARE(exports->getNumberOfFunctions(), 8u);
    QCOMPARE(exports->getNumberOfNames(), 4u);
    QCOMPARE(exports->getTimeDateStamp(), 1700000000u);

    // The argument is a zero-based index into the function table, not an ordinal. The ordinal is
    // the index plus the base, so with base 1 index 4 is ordinal 5.
    QCOMPARE(exports->getFunctionRva(0), 0x1000u);
    // The names come back as a list because the name table is separate from the function table: a
    // function can have no name, as index 4 shows, or several names that refer to the same index.
    QCOMPARE(exports->getNamesOf(0), std::vector<std::string>{"addNumbers"});
    QCOMPARE(exports->getNamesOf(1), std::vector<std::string>{"multiplyNumbers"});
    // Ordinal 5 is exported without a name.
    QVERIFY(exports->getFunctionRva(4) != 0);
    QVERIFY(exports->getNamesOf(4).empty());
    QVERIFY(!exports->getForwarder(4));
    // A gap in the ordinals: the slot exists and is counted among the 8 functions, but its RVA is
    // 0. Code that walks the table has to expect such slots.
    QCOMPARE(exports->getFunctionRva(2), 0u);
    QCOMPARE(exports->getNamesOf(6), std::vector<std::string>{"forwardedTicks"});
    // A forwarded export carries the text of its target in place of code. The value_or("") makes a
    // missing forwarder fail as a comparison and not as access to an empty optional.
    QCOMPARE(exports->getForwarder(6).value_or(""), std::string("kernel32.GetTickCount"));
    QCOMPARE(exports->getForwarder(7).value_or(""), std::string("kernel32.Sleep"));
    QVERIFY(!exports->getForwarder(0));

    Parsed exe(fixture("hello32.exe"));
    // An image without exports still returns an object to ask, so callers test hasExports() and
    // not the pointer.
    QVERIFY(!exe.file.getExportsSection()->hasExports());
}

void TestCOFFImage::exportsInStrippedTwin()
{
    Parsed full(fixture("exports32.dll"));
    Parsed stripped(fixture("exports32-stripped.dll"));
    const COFFExportsSection* a = full.file.getExportsSection();
    const COFFExportsSection* b = stripped.file.getExportsSection();
    QVERIFY(b->hasExports());
    QCOMPARE(b->getName(), a->getName());
    // Runs over the 8 function slots, the unused ones included. Names must be equal, but for
    // forwarders just their presence is compared; function RVAs aren't compared at all.
    for (std::uint32_t i = 0; i < 8; ++i) {
        QCOMPARE(b->getNamesOf(i), a->getNamesOf(i));
        QCOMPARE(b->getForwarder(i).has_value(), a->getForwarder(i).has_value());
    }
    QVERIFY(!stripped.file.getSymbolTable()->next(nullptr));
}

void TestCOFFImage::symbolsWithLongNames()
{
    Parsed parsed(fixture("hello32.exe"));
    const COFFSymbolTable* table = parsed.file.getSymbolTable();
    QCOMPARE(table->getCount(), 0x6Cu);
    // objdump -t hello32.exe
    std::unique_ptr<COFFSymbol> symbol = table->next(nullptr);
    QVERIFY(symbol);
    QCOMPARE(symbol->getIndex(), 0u);
    QCOMPARE(QByteArray(symbol->getName()), QByteArray(".file"));
    // The section number is signed: -2 is a special value and not an index into the section table.
    // Read as unsigned it would come out as 65534.
    QCOMPARE(int(symbol->getSectionNumber()), -2);
    QCOMPARE(uint(symbol->getStorageClass()), 103u);
    QCOMPARE(QByteArray(symbol->getStorageClassName()), QByteArray("FILE"));
    QCOMPARE(symbol->getValue(), 0xCu);
    char aux[1024];
    // Returns 1 when there was auxiliary data to write as text and 0 when the symbol has none, as
    // the symbol at index 4 shows below.
    QCOMPARE(symbol->getAuxText(aux, sizeof aux), 1);
    QCOMPARE(QByteArray(aux), QByteArray("hello.c"));
    // The file name is cut to the caller's buffer.
    QCOMPARE(symbol->getAuxText(aux, 4), 1);
    QCOMPARE(QByteArray(aux), QByteArray("hel"));

    symbol = table->next(std::move(symbol));
    // The index counts 18-byte records, auxiliary ones included. The .file symbol at 0 has one
    // auxiliary record at 1, so the next symbol is 2, and in the same way 4 follows 2.
    QCOMPARE(symbol->getIndex(), 2u);
    // Longer than the 8 bytes a symbol record has for its name, so the text must come from the
    // string table through an offset in the record.
    QCOMPARE(QByteArray(symbol->getName()), QByteArray("_computeChecksumOfGreeting"));
    QCOMPARE(uint(symbol->getType()), 0x20u);
    QCOMPARE(QByteArray(symbol->getTypeText()), QByteArray("0020"));
    QCOMPARE(symbol->getAuxText(aux, sizeof aux), 1);
    QCOMPARE(QByteArray(aux), QByteArray("tag: 0000  size: 0000  Line #'s: 00000000  next fn: 0000"));

    symbol = table->next(std::move(symbol));
    QCOMPARE(symbol->getIndex(), 4u);
    QCOMPARE(QByteArray(symbol->getName()), QByteArray("_fixtureEntryPoint@0"));
    QCOMPARE(symbol->getValue(), 0x33u);
    QCOMPARE(uint(symbol->getNumberOfAuxSymbols()), 0u);
    QCOMPARE(symbol->getAuxText(aux, sizeof aux), 0);

    symbol = table->next(std::move(symbol));
    // Two steps in a row pass over the symbol at index 5 unchecked. Arriving at 6 also shows that
    // it has no auxiliary record.
    symbol = table->next(std::move(symbol));
    QCOMPARE(symbol->getIndex(), 6u);
    QCOMPARE(QByteArray(symbol->getName()), QByteArray(".text"));
    QCOMPARE(symbol->getAuxText(aux, sizeof aux), 1);
    QCOMPARE(QByteArray(aux), QByteArray("Section: 0000  Len: 00092  Relocs: 0005  LineNums: 0000"));

    std::uint32_t last = 0;
    std::string lastName;
    int visited = 4;
    while ((symbol = table->next(std::move(symbol)))) {
        last = symbol->getIndex();
        // Copied into a std::string because the symbol is handed to next() in the following round
        // and is null once the loop ends, so lastName is what remains for the check.
        lastName = symbol->getName();
        ++visited;
    }
    // The highest record index, one less than the count of 0x6C (108). The walk therefore reaches
    // the very end of the table.
    QCOMPARE(last, 107u);
    QCOMPARE(lastName, std::string("___crt_xt_end__"));
    QVERIFY(visited < 0x6C); // auxiliary records are skipped, not visited
}

void TestCOFFImage::noSymbols()
{
    Image image;
    image.addSection(".text", 0x1000, 0x60000020, QByteArray(16, '\xC3'));
    // A non-zero table position together with a count of 0: the count alone must decide that there
    // is nothing to walk, even though bytes follow in the file.
    image.pointerToSymbolTable = 0x600;
    image.numberOfSymbols = 0;
    image.trailer = QByteArray(64, 'A');
    Parsed parsed(image.build());
    QCOMPARE(parsed.result, 1);
    QCOMPARE(parsed.file.getSymbolTable()->getCount(), 0u);
    QVERIFY(!parsed.file.getSymbolTable()->next(nullptr));
}

void TestCOFFImage::debugDirectoryOfFixture()
{
    Parsed parsed(fixture("hello32.exe"));
    const COFFDebugDirectory* debug = parsed.file.getDebugDirectory();
    // objdump -p: one CodeView entry, size 0x19, RVA 0x301c, offset 0x81c.
    QCOMPARE(debug->getCount(), std::size_t(1));
    QCOMPARE(debug->getFormat(0).getType(), 2u);
    // The .buildid section starts at RVA 0x3000 and file position 0x800 and opens with the one
    // 28-byte (0x1C) entry. The data follows at once, at 0x301C and 0x81C, and 0x1C + 0x19 is the
    // section's virtual size 0x35.
    QCOMPARE(debug->getFormat(0).getSizeOfData(), 0x19u);
    QCOMPARE(debug->getFormat(0).getAddressOfRawData(), 0x301Cu);
    QCOMPARE(debug->getFormat(0).getPointerToRawData(), 0x81Cu);
    QCOMPARE(debug->getCodeViewPosition().value_or(0), std::uint64_t(0x81C));
    QVERIFY(!debug->getMiscPosition());
    QVERIFY(!debug->getCOFFHeaderPosition());

    Parsed dll(fixture("exports32.dll"));
    QCOMPARE(dll.file.getDebugDirectory()->getCount(), std::size_t(0));
}

void TestCOFFImage::threeDebugEntries()
{
    Image image;
    QByteArray rdata(0x100, '\0');
    // Arguments after the buffer are the offset of the entry, its type, the size of its data and
    // the file position of its data. Entries are 28 bytes long, hence the offsets 0, 28 and 56.
    putDebugEntry(rdata, 0, 1, 0x20, 0x480);
    putDebugEntry(rdata, 28, 4, 0x30, 0x4A0);
    putDebugEntry(rdata, 56, 9, 0x10, 0x4D0);
    image.addSection(".rdata", 0x2000, 0x40000040, rdata);
    image.setDirectory(6, 0x2000, 3 * 28);
    Parsed parsed(image.build());
    const COFFDebugDirectory* debug = parsed.file.getDebugDirectory();
    QCOMPARE(debug->getCount(), std::size_t(3));
    QCOMPARE(debug->getFormat(0).getType(), 1u);
    QCOMPARE(debug->getFormat(1).getType(), 4u);
    QCOMPARE(debug->getFormat(2).getType(), 9u);
    QCOMPARE(debug->getFormat(1).getSizeOfData(), 0x30u);
    QCOMPARE(uint(debug->getFormat(2).getMinorVersion()), 2u);
    // The position getters pick an entry by its type: 1 for the COFF header and 4 for the misc
    // data. Type 9 is listed among the formats but answers none of them, and with no entry of type
    // 2 the CodeView position stays empty.
    QCOMPARE(debug->getCOFFHeaderPosition().value_or(0), std::uint64_t(0x480));
    QCOMPARE(debug->getMiscPosition().value_or(0), std::uint64_t(0x4A0));
    QVERIFY(!debug->getCodeViewPosition());
}

void TestCOFFImage::debugSectionGivesEntryCount()
{
    // Old linkers: the entries open a ".debug" section at exactly the
    // directory's RVA, and the directory size holds their number.
    Image image;
    QByteArray debugData(0x100, '\0');
    putDebugEntry(debugData, 0, 2, 0x18, 0x500);
    putDebugEntry(debugData, 28, 4, 0x18, 0x520);
    image.addSection(".debug", 0x3000, 0x42000040, debugData);
    // The 2 is a number of entries here. Taken as bytes, 2 / 28 would give none, so the expected
    // count of 2 proves which reading was used.
    image.setDirectory(6, 0x3000, 2);
    Parsed parsed(image.build());
    QCOMPARE(parsed.file.getDebugDirectory()->getCount(), std::size_t(2));
    QCOMPARE(parsed.file.getDebugDirectory()->getFormat(1).getType(), 4u);

    // Not at the section start: the size is a byte count again (2 bytes: no entry).
    Image shifted;
    shifted.addSection(".debug", 0x3000, 0x42000040, debugData);
    shifted.setDirectory(6, 0x3004, 2);
    Parsed other(shifted.build());
    QCOMPARE(other.file.getDebugDirectory()->getCount(), std::size_t(0));
}

void TestCOFFImage::malformed_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("parsed");
    // The section count to expect, or -1 where the image is rejected and malformed() leaves the
    // count unchecked.
    QTest::addColumn<int>("sections");

    QTest::newRow("empty file") << QByteArray() << 0 << -1;
    QTest::newRow("MZ only") << QByteArray("MZ") << 0 << -1;
    {
        QByteArray bytes(0x80, '\0');
        bytes[0] = 'M';
        bytes[1] = 'Z';
        put32(bytes, 0x3C, 0x40);
        putText(bytes, 0x40, "NE");
        QTest::newRow("MZ without PE at e_lfanew") << bytes << 0 << -1;
    }
    {
        QByteArray bytes(0x80, '\0');
        // The signature is the four bytes "PE" and two zeros. Starting at 0x7E it would need bytes
        // up to 0x81, but the last byte of this image is 0x7F.
        put32(bytes, 0x3C, 0x7E);
        bytes[0x7E] = 'P';
        bytes[0x7F] = 'E';
        QTest::newRow("signature cut by the end") << bytes << 0 << -1;
    }
    {
        QByteArray bytes(0x80, '\0');
        put32(bytes, 0x3C, 0x1000);
        QTest::newRow("e_lfanew past the end") << bytes << 0 << -1;
        // The row above keeps its own value of the array, since QByteArray copies on write, so the
        // buffer can be reused. With 0xFFFFFFFF, adding 4 in 32 bits wraps to 3, which would pass
        // a bounds check against 0x80 bytes.
        put32(bytes, 0x3C, 0xFFFFFFFF);
        QTest::newRow("e_lfanew at 4 GiB") << bytes << 0 << -1;
    }
    {
        // Signature and file header take 24 bytes from 0x40 and so end at 0x58; this image stops 8
        // bytes before that.
        QByteArray bytes(0x50, '\0');
        put32(bytes, 0x3C, 0x40);
        putText(bytes, 0x40, "PE");
        QTest::newRow("file header cut short") << bytes << 0 << -1;
    }
    {
        // Ends exactly after the file header, so the three sections declared at 0x46 are readable
        // but the optional header's magic isn't.
        QByteArray bytes(0x58, '\0');
        put32(bytes, 0x3C, 0x40);
        putText(bytes, 0x40, "PE");
        put16(bytes, 0x46, 3);
        QTest::newRow("no optional header at all") << bytes << 0 << -1;
    }
    {
        Image image;
        image.addSection(".text", 0x1000, 0x60000020, QByteArray(32, '\x90'));
        const QByteArray whole = image.build();
        QTest::newRow("optional header cut before its magic") << whole.left(Image::optionalHeader + 1) << 0 << -1;
        QTest::newRow("optional header cut inside its fixed fields")
            << whole.left(Image::optionalHeader + 60) << 0 << -1;
        // Keeps the fixed fields and five of the 8-byte directories. It is still rejected: the
        // optional header must be present to its declared length.
        QTest::newRow("optional header cut inside its data directories")
            << whole.left(Image::dataDirectory + 8 * 5) << 0 << -1;
        QTest::newRow("optional header one byte short of SizeOfOptionalHeader")
            << whole.left(Image::sectionTable - 1) << 0 << -1;
        // The first length that is accepted. The header still declares one section, but the table
        // counts the entries that are really there, so 0 is expected.
        QTest::newRow("whole NT headers, section table cut away") << whole.left(Image::sectionTable) << 1 << 0;
    }
    {
        // PE32+ needs 112 bytes of fixed fields where PE32 needs 96.
        Image image;
        QByteArray bytes = image.build();
        // Declares 100 bytes, enough for the fixed fields of PE32 but not of PE32+. The cut at 104
        // lies past the declared size and is still rejected, so the limit has to follow the magic;
        // at 112 the image is accepted.
        put16(bytes, Image::ntHeaders + 20, 100);
        put16(bytes, Image::optionalHeader, 0x20B);
        QTest::newRow("PE32+ optional header cut inside its fixed fields")
            << bytes.left(Image::optionalHeader + 104) << 0 << -1;
        QTest::newRow("PE32+ optional header with its fixed fields")
            << bytes.left(Image::optionalHeader + 112) << 1 << 0;
    }
    {
        // A whole file whose header declares less than the fixed fields: they are
        // read where they lie, and the section table starts right after the file header.
        Image image;
        image.addSection(".text", 0x1000, 0x60000020, QByteArray(32, '\x90'));
        QByteArray bytes = image.build();
        put16(bytes, Image::ntHeaders + 20, 0);
        // With a declared size of 0, the section table overlaps the optional header, so the one
        // entry is made of that header's bytes. The row expects just its count, as its contents
        // mean nothing.
        QTest::newRow("SizeOfOptionalHeader below the fixed fields") << bytes << 1 << 1;
    }
    {
        Image image;
        image.addSection(".text", 0x1000, 0x60000020, QByteArray(32, '\x90'));
        image.addSection(".data", 0x2000, 0xC0000040, QByteArray(32, 'd'));
        QByteArray bytes = image.build();
        put16(bytes, Image::ntHeaders + 6, 5);
        // Leaves two full 40-byte entries and 17 bytes of a third, while the header declares five.
        // The partial entry must not be counted.
        bytes.truncate(Image::sectionTable + 2 * 40 + 17);
        QTest::newRow("section table cut short") << bytes << 1 << 2;
    }
    {
        Image image;
        image.addSection(".text", 0x1000, 0x60000020, QByteArray(32, '\x90'));
        image.setDirectory(0, 0x9000, 0x40);
        image.setDirectory(1, 0x9100, 0x14);
        image.setDirectory(6, 0x9200, 0x1C);
        // Its end, 0x7FFFFFF0 + 0x10, is 0x80000000, which no longer fits a signed 32-bit integer.
        image.setDirectory(11, 0x7FFFFFF0, 0x10);
        QTest::newRow("directories outside every section") << image.build() << 1 << 1;
    }
    {
        Image image;
        QByteArray edata(0x40, '\0');
        put32(edata, 12, 0x2000);     // Name
        // Multiplied by the 4-byte entry size in 32 bits, this count wraps to 0xFFFFFFFC. Loops
        // over functions, names and symbols must end where the image ends and not at the declared
        // count.
        put32(edata, 20, 0xFFFFFFFF); // NumberOfFunctions
        put32(edata, 24, 0xFFFFFFFF); // NumberOfNames
        put32(edata, 28, 0x2000);     // AddressOfFunctions
        put32(edata, 32, 0x2004);     // AddressOfNames
        put32(edata, 36, 0x2008);     // AddressOfNameOrdinals
        image.addSection(".edata", 0x2000, 0x40000040, edata);
        image.setDirectory(0, 0x2000, 0x40);
        image.numberOfSymbols = 0xFFFFFFFF;
        image.pointerToSymbolTable = 0x400;
        QByteArray bytes = image.build();
        // Patched after build(), straight into the last four bytes of the 96-byte fixed part.
        put32(bytes, Image::optionalHeader + 92, 0xFFFFFFFF); // NumberOfRvaAndSizes
        QTest::newRow("counts far beyond the file") << bytes << 1 << 1;
    }
    {
        Image image;
        QByteArray rdata(0x40, '\0');
        image.addSection(".rdata", 0x2000, 0x40000040, rdata);
        // As a byte count this stands for more than 153 million entries of 28 bytes, while the
        // section has room for two.
        image.setDirectory(6, 0x2000, 0xFFFFFFFF); // debug entries
        QTest::newRow("debug size far beyond the file") << image.build() << 1 << 1;
    }
    {
        // Imports whose thunk list and names run to the end of the file without a terminator.
        Image image;
        // Filled with a non-zero byte so that no zero turns up by accident to end a list or a
        // name. From 0x1F0 there is room for four 32-bit thunks, none of them zero, and the name
        // at 0x1FE has two letters and no terminator.
        QByteArray idata(0x200, '\x41');
        put32(idata, 0, 0x2000 + 0x1F0); // OriginalFirstThunk near the end
        put32(idata, 4, 1);
        put32(idata, 12, 0x2000 + 0x1FE); // Name: two bytes before the end
        put32(idata, 16, 0x2000 + 0x1F0);
        image.addSection(".idata", 0x2000, 0xC0000040, idata);
        image.setDirectory(1, 0x2000, 0x14);
        image.setDirectory(11, 0x600 + 0x1F8, 0x10); // bound table without a terminator
        QTest::newRow("unterminated import data") << image.build() << 1 << 1;
    }
    {
        // Symbols whose string table offsets and aux records run off the end.
        Image image;
        image.addSection(".text", 0x1000, 0x60000020, QByteArray(16, '\xC3'));
        QByteArray symbols(18 * 2, '\0');
        // The first four bytes of the record stay zero, which marks a long name; the next four are
        // its offset in the string table.
        put32(symbols, 4, 0xFFFFFFF0); // long name far outside
        put8(symbols, 16, 103);        // FILE
        // With 200 auxiliary records declared, the next symbol would have index 201 in a table of
        // two, so both the auxiliary text and the step to the next symbol must be bounded.
        put8(symbols, 17, 200);        // auxiliary records past the end
        image.trailer = symbols;
        image.pointerToSymbolTable = static_cast<std::uint32_t>(image.trailerOffset());
        image.numberOfSymbols = 2;
        QTest::newRow("symbols running off the end") << image.build() << 1 << 1;
    }
}

void TestCOFFImage::malformed()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, parsed);
    QFETCH(int, sections);
    Parsed image(bytes);
    QCOMPARE(image.result, parsed);
    QCOMPARE(image.file.isParsed(), parsed == 1);
    if (sections >= 0)
        QCOMPARE(image.file.getSectionTable()->getCount(), std::size_t(sections));
    // The whole dump must stay inside the image (AddressSanitizer watches) and end.
    const QByteArray text = capture([&](std::FILE* out) { image.file.print(out); });
    if (parsed)
        QVERIFY(text.startsWith("File Header\n"));
    else
        QVERIFY(text.isEmpty());
}

void TestCOFFImage::truncatedFixtures_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("32-bit exe") << "hello32.exe";
    QTest::newRow("64-bit exe") << "hello64.exe";
    QTest::newRow("dll") << "exports32.dll";
    QTest::newRow("compact dll") << "compact32.dll";
}

void TestCOFFImage::truncatedFixtures()
{
    QFETCH(QString, name);
    const QByteArray whole = fixture(name.toLatin1().constData());
    QVERIFY(!whole.isEmpty());
    // Reads the low two bytes of e_lfanew, which is enough as long as the fixture's headers start
    // below 64 KiB. The casts to unsigned char keep a byte of 0x80 or more from being
    // sign-extended.
    const std::uint32_t lfanew = std::uint32_t(static_cast<unsigned char>(whole[0x3C])) |
                                 std::uint32_t(static_cast<unsigned char>(whole[0x3D])) << 8;
    const std::uint32_t optionalSize = std::uint32_t(static_cast<unsigned char>(whole[lfanew + 20])) |
                                       std::uint32_t(static_cast<unsigned char>(whole[lfanew + 21])) << 8;
    // The image is one only with its whole NT headers: signature, file header, optional header.
    const qsizetype headersEnd = qsizetype(lfanew) + 24 + qsizetype(optionalSize);
    // Without this the expected boundary could be wrong: if the declared size were below the fixed
    // fields, the fields themselves would set the shortest accepted length and not headersEnd.
    QVERIFY(optionalSize >= 96);
    // Every structure of the image ends up cut somewhere in one of these lengths.
    std::vector<qsizetype> lengths = {headersEnd - 1, headersEnd};
    // Short strides of 7 cover the dense headers up to 0x600, and 61 keeps the run time down after
    // that. Both are odd, so the cuts fall at changing offsets within 4-, 8- and 40-byte
    // structures.
    for (qsizetype length = 0; length <= whole.size(); length += (length < 0x600 ? 7 : 61))
        lengths.push_back(length);
    for (const qsizetype length : lengths) {
        Parsed image(whole.left(length));
        QCOMPARE(image.result, length >= headersEnd ? 1 : 0);
        const QByteArray text = capture([&](std::FILE* out) { image.file.print(out); });
        QCOMPARE(text.isEmpty(), image.result == 0);
    }
}

void TestCOFFImage::reparseReplacesViews()
{
    // Declared before file so that both buffers outlive it; parse() gets pointers into them and
    // not ownership.
    const QByteArray dll = fixture("exports32.dll");
    const QByteArray exe = fixture("hello32.exe");
    COFFFile file("twice.dll");
    QCOMPARE(file.parse(reinterpret_cast<const unsigned char*>(dll.constData()), std::size_t(dll.size())), 1);
    QVERIFY(file.getExportsSection()->hasExports());
    QCOMPARE(file.parse(reinterpret_cast<const unsigned char*>(exe.constData()), std::size_t(exe.size())), 1);
    QVERIFY(!file.getExportsSection()->hasExports());
    // A failed parse must also drop what the earlier successful one left behind: afterwards the
    // object counts as unparsed and prints nothing, though the previous image was valid.
    QCOMPARE(file.parse(reinterpret_cast<const unsigned char*>("MZ"), 2), 0);
    QVERIFY(!file.isParsed());
    QVERIFY(capture([&](std::FILE* out) { file.print(out); }).isEmpty());
}

// Builds a main() with a QCoreApplication, so the test needs no display. The moc output is
// included afterwards because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCOFFImage)
#include "tst_coffimage.moc"
