#pragma once

#include "store/datamodel.h"

#include <QByteArray>

#include <cstdio>

// Sends the store's diagnostic lines to a temporary file for the life of the
// object, so that a test can compare them to the byte.
class CapturedDiagnostics
{
public:
    CapturedDiagnostics() : previous(diagnosticStream()), file(std::tmpfile()) { setDiagnosticStream(file); }
    ~CapturedDiagnostics()
    {
        setDiagnosticStream(previous);
        if (file)
            std::fclose(file);
    }
    CapturedDiagnostics(const CapturedDiagnostics&) = delete;
    CapturedDiagnostics& operator=(const CapturedDiagnostics&) = delete;

    bool isValid() const { return file != nullptr; }

    // Everything written so far.
    QByteArray text() const
    {
        QByteArray all;
        if (!file)
            return all;
        std::fflush(file);
        const long end = std::ftell(file);
        std::rewind(file);
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            all.append(buffer, static_cast<qsizetype>(n));
        std::fseek(file, end, SEEK_SET);
        return all;
    }

private:
    std::FILE* previous;
    std::FILE* file;
};
