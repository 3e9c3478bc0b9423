#include "clGzipInflate.h"

#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace {
constexpr qint64 bufferSize = 64 * 1024;

// windowBits for inflateInit2: the largest window, gzip wrapper only.
constexpr int gzipWindowBits = 16 + MAX_WBITS;

class GzipInflater {
public:
    GzipInflater() = default;
    GzipInflater(const GzipInflater &) = delete;
    GzipInflater &operator=(const GzipInflater &) = delete;
    ~GzipInflater() {
        if (FInitialized)
            inflateEnd(&FStream);
    }

    // zlib's result: Z_OK, or why the inflater could not be made.
    int Init() {
        const int result = inflateInit2(&FStream, gzipWindowBits);
        FInitialized = result == Z_OK;
        return result;
    }
    z_stream &Stream() { return FStream; }

private:
    z_stream FStream{};
    bool FInitialized = false;
};

QString fileError(const char *AAction, const QFile &AFile) {
    return QStringLiteral("%1 \"%2\": %3").arg(QLatin1String(AAction), AFile.fileName(), AFile.errorString());
}

QString inflateError(const QString &ASource, const QString &AReason) {
    return QStringLiteral("Cannot inflate \"%1\": %2").arg(ASource, AReason);
}

bool writeAll(QFile &AFile, const unsigned char *AData, qint64 ASize) {
    return ASize == 0 || AFile.write(reinterpret_cast<const char *>(AData), ASize) == ASize;
}

qint64 inflatedSizeLimit(qint64 ACompressedSize) {
    if (ACompressedSize > std::numeric_limits<qint64>::max() / gzipInflationRatioLimit)
        return std::numeric_limits<qint64>::max();
    return std::max(gzipInflatedSizeFloor, ACompressedSize * gzipInflationRatioLimit);
}

// Inflates the open ASource into the open ADestination; false with AError set on any failure.
bool inflateInto(QFile &ASource, QFile &ADestination, QString &AError) {
    GzipInflater inflater;
    if (const int result = inflater.Init(); result != Z_OK) {
        AError = inflateError(ASource.fileName(), QString::fromLatin1(zError(result)));
        return false;
    }
    z_stream &stream = inflater.Stream();
    const qint64 limit = inflatedSizeLimit(ASource.size());
    const auto input = std::make_unique<unsigned char[]>(bufferSize);
    const auto output = std::make_unique<unsigned char[]>(bufferSize);
    // After a call that filled the output, zlib may hold more output for the input it already has.
    bool outputFilled = false;
    // Between members (or before the first): the body may end here.
    bool atMemberBoundary = true;
    qint64 inflated = 0;
    for (;;) {
        if (stream.avail_in == 0 && !outputFilled) {
            const qint64 read = ASource.read(reinterpret_cast<char *>(input.get()), bufferSize);
            if (read < 0) {
                AError = fileError("Cannot read", ASource);
                return false;
            }
            if (read == 0)
                break;
            stream.next_in = input.get();
            stream.avail_in = static_cast<uInt>(read);
        }
        if (stream.avail_in > 0)
            atMemberBoundary = false;
        stream.next_out = output.get();
        stream.avail_out = static_cast<uInt>(bufferSize);
        const int result = inflate(&stream, Z_NO_FLUSH);
        const qint64 produced = bufferSize - stream.avail_out;
        inflated += produced;
        if (inflated > limit) {
            AError = inflateError(ASource.fileName(),
                                  QStringLiteral("the data inflates to more than %1 bytes").arg(limit));
            return false;
        }
        if (!writeAll(ADestination, output.get(), produced)) {
            AError = fileError("Cannot write", ADestination);
            return false;
        }
        outputFilled = stream.avail_out == 0;
        if (result == Z_STREAM_END) {
            inflateReset(&stream); // another member may follow
            atMemberBoundary = true;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            // Not gzip, damaged, or a trailer whose CRC-32 or length does not match the data.
            AError = inflateError(ASource.fileName(),
                                  QString::fromLatin1(stream.msg ? stream.msg : zError(result)));
            return false;
        }
    }
    if (!atMemberBoundary) {
        AError = inflateError(ASource.fileName(), QStringLiteral("the compressed data ends before its end"));
        return false;
    }
    return true;
}
} // namespace

bool InflateGzipFile(const QString &ASource, const QString &ADestination, TclGzipTarget ATarget,
                     QString &AError) {
    AError.clear();
    QFile source(ASource);
    if (!source.open(QIODevice::ReadOnly)) {
        AError = fileError("Cannot open", source);
        return false;
    }
    if (ATarget == TclGzipTarget::ReplaceFile) {
        const QFileInfo existing(ADestination);
        if (existing.isFile() && !existing.isSymLink())
            (void)QFile::remove(ADestination);
    }
    // Created new, which also refuses a link planted at the name; unbuffered, so that a failed write (a
    // full disk) shows at once and not only when the file is closed.
    QFile destination(ADestination);
    if (!destination.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        AError = fileError("Cannot create", destination);
        return false;
    }
    if (inflateInto(source, destination, AError))
        return true;
    // What was inflated is not the server's data; the source keeps every byte that came.
    destination.remove();
    return false;
}
