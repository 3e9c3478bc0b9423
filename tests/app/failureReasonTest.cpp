/*
 * Checks the text shown for a failed download, built from the engine's message and a numeric code.
 * Known causes get a Chinese sentence and others keep the engine's words, with the code added
 * unless the text already has it. A table pairs both inputs with the exact result, so any change
 * of wording has to be made there too.
 */
#include "app/failureReason.h"
#include "app/qtPrinters.h"

#include <gtest/gtest.h>

namespace {

TEST(DownloadFailureReasonTest, commonCausesAreToldInChineseWithTheCodeOnceWhereThereIsOne) {
    struct Case {
        const char *engineText;
        // 0 means no code. HTTP statuses are shown as "HTTP 404", the other codes as an error code
        // after the text.
        qint32 code;
        const char *shown;
    };
    const Case cases[] = {
        {"HTTP resource access error occured, code = 404", 404, "服务器上没有这个文件（HTTP 404）"},
        {"HTTP resource access error occured, code = 410", 410, "服务器上没有这个文件（HTTP 410）"},
        {"HTTP resource access error occured, code = 403", 403, "服务器拒绝访问（HTTP 403）"},
        {"HTTP resource access error occured, code = 416", 416, "服务器拒绝了请求（HTTP 416）"},
        {"HTTP resource access error occured, code = 503", 503, "服务器出错（HTTP 503）"},
        {"Cannot connect", 12029, "无法连接到服务器（错误代码 12029）"},
        {"Connection aborted", 12030, "与服务器的连接中断（错误代码 12030）"},
        {"Name not resolved", 12007, "找不到服务器（错误代码 12007）"},
        {"The operation timed out", 12002, "连接超时（错误代码 12002）"},
        {"Request timeout", 258, "连接超时（错误代码 258）"},
        {"Certificate authority is invalid", 12045, "服务器的安全证书无效（错误代码 12045）"},
        {"Certificate name is invalid", 12038, "服务器的安全证书无效（错误代码 12038）"},
        {"Security channel error", 12157, "无法建立安全连接（TLS）（错误代码 12157）"},
        {"Cannot write: No space left on device", 28, "磁盘空间不足（错误代码 28）"},
        {"Cannot open \"x.vdl\": a file of that name exists already and is kept", 17,
         "同名文件已存在（错误代码 17）"},
        // The rest keep the engine's text, with the code added once.
        {"Cannot open \"x.vdl\": Permission denied", 13,
         "Cannot open \"x.vdl\": Permission denied（错误代码 13）"},
        {"Invalid server response (code 12152)", 12152, "Invalid server response (code 12152)"},
        {"", 12152, "下载失败（错误代码 12152）"},
        // A code in the text is no placeholder.
        {"Cannot open \"%2.vdl\": Permission denied", 13,
         "Cannot open \"%2.vdl\": Permission denied（错误代码 13）"},
        // No code: a local cause, told by its text alone.
        {"Cannot create \"x.vdl\": it is a link", 0, "Cannot create \"x.vdl\": it is a link"},
        {"", 0, "下载失败"},
    };
    // The number printed on a failure does not always name one case: 13, 12152 and 0 occur twice
    // each. The two cases with 12152 differ in that one text already holds the code and so gets no
    // second one, while the empty text falls back to a general sentence with the code.
    for (const Case &expected : cases)
        EXPECT_EQ(DownloadFailureReason(QString::fromUtf8(expected.engineText), expected.code),
                  QString::fromUtf8(expected.shown))
            << expected.code;
}

} // namespace
