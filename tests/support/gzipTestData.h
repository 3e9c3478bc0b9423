#pragma once
// Gzip bodies made in a test, for the readers of compressed answers.

#include <QByteArray>

#include <zlib.h>

#include <gtest/gtest.h>

// AInput all to be read, AOutput all free to be written.
inline void pointStreamAt(z_stream &AStream, const QByteArray &AInput, QByteArray &AOutput) {
    AStream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(AInput.constData()));
    AStream.avail_in = static_cast<uInt>(AInput.size());
    AStream.next_out = reinterpret_cast<Bytef *>(AOutput.data());
    AStream.avail_out = static_cast<uInt>(AOutput.size());
}

// One gzip member holding AData.
inline QByteArray gzipMember(const QByteArray &AData) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY),
              Z_OK);
    QByteArray result(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(AData.size()))), '\0');
    pointStreamAt(stream, AData, result);
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    result.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return result;
}
