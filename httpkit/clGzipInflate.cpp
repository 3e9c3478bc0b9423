#include "clGzipInflate.h"

#include <QFile>

#include <zlib.h>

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

QString inflateError(const QString &ASource, int AResult) {
    return QStringLiteral("Cannot inflate \"%1\": %2").arg(ASource, QString::fromLatin1(zError(AResult)));
}

bool writeAll(QFile &AFile, const unsigned char *AData, qint64 ASize) {
    return ASize == 0 || AFile.write(reinterpret_cast<const char *>(AData), ASize) == ASize;
}
} // namespace

bool InflateGzipFile(const QString &ASource, const QString &ADestination, QString &AError) {
    AError.clear();
    QFile source(ASource);
    if (!source.open(QIODevice::ReadOnly)) {
        AError = fileError("Cannot open", source);
        return false;
    }
    // Unbuffered, so that a failed write (a full disk) shows at once and not only when the file is closed.
    QFile destination(ADestination);
    if (!destination.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        AError = fileError("Cannot create", destination);
        return false;
    }
    GzipInflater inflater;
    if (const int result = inflater.Init(); result != Z_OK) {
        AError = inflateError(ASource, result);
        return false;
    }
    z_stream &stream = inflater.Stream();
    const auto input = std::make_unique<unsigned char[]>(bufferSize);
    const auto output = std::make_unique<unsigned char[]>(bufferSize);
    // After a call that filled the output, zlib may hold more output for the input it already has.
    bool outputFilled = false;
    for (;;) {
        if (stream.avail_in == 0 && !outputFilled) {
            const qint64 read = source.read(reinterpret_cast<char *>(input.get()), bufferSize);
            if (read < 0) {
                AError = fileError("Cannot read", source);
                return false;
            }
            if (read == 0)
                break;
            stream.next_in = input.get();
            stream.avail_in = static_cast<uInt>(read);
        }
        stream.next_out = output.get();
        stream.avail_out = static_cast<uInt>(bufferSize);
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (!writeAll(destination, output.get(), bufferSize - stream.avail_out)) {
            AError = fileError("Cannot write", destination);
            return false;
        }
        outputFilled = stream.avail_out == 0;
        if (result == Z_STREAM_END)
            inflateReset(&stream); // another member may follow
        else if (result == Z_MEM_ERROR) {
            AError = inflateError(ASource, result);
            return false;
        } else if (result != Z_OK && result != Z_BUF_ERROR)
            break; // a damaged body: keep what came before it
    }
    return true;
}
