#include "argumentText.h"

#include "cliText.h"

#include <QStringDecoder>

#include <optional>

namespace {

// The text of ABytes, or nothing when they are not UTF-8 (or end inside a character).
std::optional<QString> utf8Text(QByteArrayView ABytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(ABytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

// ABytes as readable text: what decodes as UTF-8 as is, every other byte as "\xHH".
QString shownBytes(const QByteArray &ABytes) {
    constexpr qsizetype longestCharacter = 4;
    QString shown;
    for (qsizetype at = 0; at < ABytes.size();) {
        qsizetype length = 1;
        std::optional<QString> character;
        for (; length <= longestCharacter && at + length <= ABytes.size(); ++length)
            if ((character = utf8Text(QByteArrayView(ABytes).sliced(at, length))))
                break;
        if (character) {
            shown += *character;
            at += length;
        } else {
            shown += QStringLiteral("\\x") +
                     QString::number(static_cast<uchar>(ABytes[at]), 16).toUpper().rightJustified(2, u'0');
            ++at;
        }
    }
    return shown;
}

} // namespace

TArgumentText ReadArgumentText(int AArgc, char **AArgv) {
    TArgumentText result;
    for (int index = 1; index < AArgc; ++index) {
        const QByteArray bytes(AArgv[index]);
        const std::optional<QString> text = utf8Text(bytes);
        if (!text) {
            result.error = Cli::tr("the argument \"%1\" is not UTF-8 text").arg(shownBytes(bytes));
            return result;
        }
        result.arguments << *text;
    }
    return result;
}
