#pragma once
// What every fuzzer does with its input: the bytes as text (invalid UTF-8 becomes replacement characters, as
// a reply from the network does), or as lines.

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

inline QString fuzzText(const uint8_t *AData, size_t ASize) {
    return QString::fromUtf8(reinterpret_cast<const char *>(AData), static_cast<qsizetype>(ASize));
}

inline QStringList fuzzLines(const uint8_t *AData, size_t ASize) {
    return fuzzText(AData, ASize).split(QLatin1Char('\n'));
}

// A broken promise of the code under test: libFuzzer keeps the input that shows it.
inline void fuzzCheck(bool ACondition) {
    if (!ACondition)
        __builtin_trap();
}
