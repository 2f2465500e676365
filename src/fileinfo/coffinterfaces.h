/*
 * Declares what callers can ask of each part of a PE/COFF image, without tying them to how the
 * bytes are read. Every class pairs a virtual print(FILE*) with a plain print() that forwards to
 * it, so an implementation supplies one printing method and gets the other. The binary header,
 * section and symbol classes also expose single fields, while the rest can only be printed.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// Abstract interfaces of the PE/COFF views. Each has one implementation (the
// COFF* classes); the dump writes through print(FILE*), print() writes to
// standard output.

class BinaryHeader
{
public:
    // Virtual, as in the other classes here, so that an object can be deleted through a pointer to
    // its interface.
    virtual ~BinaryHeader() = default;
    virtual std::uint16_t getMachine() const = 0;
    virtual const char* getMachineName() const = 0;
    virtual std::uint16_t getNumberOfSections() const = 0;
    virtual std::uint32_t getTimeDateStamp() const = 0;
    // Not const, which lets an implementation build the text in a buffer of its own; print below
    // is not const either.
    virtual const char* getTimeDateText() = 0;
    virtual std::uint16_t getMagic() const = 0;
    // The caller owns the buffer and passes its size, here and in the linker version call.
    virtual void getOSVersionText(char* buffer, std::size_t size) const = 0;
    virtual void getLinkerVersionText(char* buffer, std::size_t size) const = 0;
    virtual std::uint32_t getSizeOfCode() const = 0;
    virtual std::uint32_t getSizeOfInitializedData() const = 0;
    virtual std::uint32_t getSizeOfUninitializedData() const = 0;
    virtual std::uint32_t getAddressOfEntryPoint() const = 0;
    virtual std::uint32_t getBaseOfCode() const = 0;
    // The PE32+ optional header has no such field; its place is taken by the wider image base.
    virtual std::uint32_t getBaseOfData() const = 0;
    // 64 bits wide to hold the PE32+ value; a PE32 file stores 32 bits.
    virtual std::uint64_t getImageBase() const = 0;
    virtual std::uint32_t getSectionAlignment() const = 0;
    virtual std::uint32_t getFileAlignment() const = 0;
    virtual std::uint32_t getSizeOfImage() const = 0;
    virtual std::uint32_t getSizeOfHeaders() const = 0;
    virtual std::uint32_t getCheckSum() const = 0;
    virtual void print(std::FILE* out) = 0;
    // A derived class that overrides print(FILE*) hides this overload, so call it through the
    // interface type or bring it in with a using declaration.
    void print() { print(stdout); }
};

class DataDirectory
{
public:
    virtual ~DataDirectory() = default;
    virtual void print(std::FILE* out) const = 0;
    void print() const { print(stdout); }
};

class Section
{
public:
    virtual ~Section() = default;
    // The 8 name bytes, not necessarily zero-terminated.
    virtual void getHeaderName(char (&name)[8]) const = 0;
    // Size in memory. It can differ from the raw data size, which is rounded up to the file
    // alignment.
    virtual std::uint32_t getVirtualSize() const = 0;
    virtual std::uint32_t getVirtualAddress() const = 0;
    virtual std::uint32_t getPointerToRawData() const = 0;
    virtual std::uint32_t getSizeOfRawData() const = 0;
    virtual std::uint32_t getPointerToRelocations() const = 0;
    virtual std::uint16_t getNumberOfRelocations() const = 0;
    virtual std::uint32_t getPointerToLinenumbers() const = 0;
    virtual std::uint16_t getNumberOfLinenumbers() const = 0;
    virtual std::uint32_t getCharacteristics() const = 0;
    virtual void print(std::FILE* out) const = 0;
    void print() const { print(stdout); }
};

class DebugFormat
{
public:
    virtual ~DebugFormat() = default;
    virtual void print(std::FILE* out) const = 0;
    void print() const { print(stdout); }
};

class DebugDirectory
{
public:
    virtual ~DebugDirectory() = default;
    virtual void print(std::FILE* out) const = 0;
    void print() const { print(stdout); }
};

class ImportsSection
{
public:
    virtual ~ImportsSection() = default;
    virtual void print(std::FILE* out) const = 0;
    void print() const { print(stdout); }
};

class ExportsSection
{
public:
    virtual ~ExportsSection() = default;
    virtual void print(std::FILE* out) const = 0;
    void print() const { print(stdout); }
};

class SymbolTableHeader
{
public:
    virtual ~SymbolTableHeader() = default;
    virtual void print(std::FILE* out) const = 0;
    void print() const { print(stdout); }
};

class SymbolTable
{
public:
    virtual ~SymbolTable() = default;
    virtual void print(std::FILE* out) const = 0;
    void print() const { print(stdout); }
};

class Symbol
{
public:
    virtual ~Symbol() = default;
    // Position in the table counted in records, auxiliary ones included, so the indexes of
    // successive symbols can have gaps.
    virtual std::uint32_t getIndex() const = 0;
    // The name, or the empty text when the symbol has no record.
    virtual const char* getName() = 0;
    virtual std::uint32_t getValue() const = 0;
    // Signed because 0, -1 and -2 are not sections but mark undefined, absolute and debug symbols.
    virtual std::int16_t getSectionNumber() const = 0;
    virtual std::uint16_t getType() const = 0;
    virtual const char* getTypeText() = 0;
    // Decides how the auxiliary record is laid out, so getAuxText depends on it.
    virtual std::uint8_t getStorageClass() const = 0;
    virtual const char* getStorageClassName() const = 0;
    virtual std::uint8_t getNumberOfAuxSymbols() const = 0;
    // Writes the auxiliary record's text into buffer; 1 when there is one, else 0.
    virtual int getAuxText(char* buffer, std::size_t size) const = 0;
};
