#pragma once
// A stream in memory that grows as it is written.

#include "clStream.h"

#include <QByteArray>

class TclMemoryStream : public TclStream {
public:
    qint64 Size() const override { return FData.size(); }
    // New bytes are zero; throws EclStreamError when the memory cannot be had.
    void SetSize(qint64 ASize) override;
    qint64 Read(void *ABuffer, qint64 ACount) override;
    // A write past the end first fills the gap with zero bytes.
    qint64 Write(const void *ABuffer, qint64 ACount) override;

    const QByteArray &Memory() const { return FData; }

private:
    QByteArray FData;
};
