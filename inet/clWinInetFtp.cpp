// The FTP operations of the layer. Each runs on its own control connection; FTP is off the download path.

#include "clWinInet.h"

#include "clWinInetErrors_p.h"
#include "clWinInetFtpListing_p.h"
#include "clWinInetTransfer_p.h"

#include <curl/curl.h>

#include <charconv>
#include <fnmatch.h>
#include <string>
#include <string_view>
#include <vector>

using namespace wininet;

namespace {

class FtpTransfer : public TransferHandle {
public:
    FtpTransfer(HandleKind AKind, std::shared_ptr<Connection> AConnection, quintptr AContext)
        : TransferHandle(AKind, AConnection, AContext), FConnection(std::move(AConnection)) {}
    ~FtpTransfer() override { curl_slist_free_all(FQuote); }

    // Prepares a transfer of the given path, relative to the login folder; a command replaces the download.
    void configure(std::string_view APath, bool ABinary, bool ADescribeOnly,
                   const std::string &ACommand = {}) {
        CURL *curl = easy();
        prepareEasy();
        const std::string url = "ftp://" + FConnection->authority() + "/" + escapedPath(APath);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
        if (!FConnection->user().empty()) {
            curl_easy_setopt(curl, CURLOPT_USERNAME, FConnection->user().c_str());
            curl_easy_setopt(curl, CURLOPT_PASSWORD, FConnection->password().c_str());
        }
        if (!FConnection->passive())
            curl_easy_setopt(curl, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(curl, CURLOPT_TRANSFERTEXT, ABinary ? 0L : 1L);
        FConnection->session().applyProxy(curl, "ftp");
        if (ADescribeOnly) {
            setBodyMeansBegan(false);
            curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
            curl_easy_setopt(curl, CURLOPT_FILETIME, 1L);
        }
        if (!ACommand.empty()) {
            FQuote = curl_slist_append(FQuote, ACommand.c_str());
            curl_easy_setopt(curl, CURLOPT_QUOTE, FQuote);
        }
    }

    // A failure of the server carries its reply, which InternetGetLastResponseInfo gives out.
    quint32 failure() const override {
        const quint32 code = TransferHandle::failure();
        setLastResponseInfo(code, code == ERROR_INTERNET_EXTENDED_ERROR ? lastServerLine() : std::string());
        return code;
    }

    // The size libcurl reported for a described file, -1 when none.
    qint64 describedSize() const { return FDescribedSize; }

private:
    void headerLine(std::string_view ALine) override {
        const bool isReply = ALine.size() >= 3 && std::isdigit(static_cast<unsigned char>(ALine[0])) &&
                             std::isdigit(static_cast<unsigned char>(ALine[1])) &&
                             std::isdigit(static_cast<unsigned char>(ALine[2]));
        if (!isReply) { // libcurl's own summary lines of a described file
            constexpr std::string_view sizeLine = "Content-Length: ";
            if (ALine.substr(0, sizeLine.size()) == sizeLine)
                std::from_chars(ALine.data() + sizeLine.size(), ALine.data() + ALine.size(), FDescribedSize);
            return;
        }
        setLastServerLine(ALine);
        if (ALine.substr(0, 3) == "150" || ALine.substr(0, 3) == "125") // the data transfer begins
            setBegan();
    }

    std::string escapedPath(std::string_view APath) const {
        while (!APath.empty() && APath.front() == '/')
            APath.remove_prefix(1);
        std::string escaped;
        size_t begin = 0;
        while (begin <= APath.size()) {
            const size_t end = std::min(APath.find('/', begin), APath.size());
            const std::string segment(APath.substr(begin, end - begin));
            char *encoded = curl_easy_escape(easy(), segment.c_str(), static_cast<int>(segment.size()));
            escaped += encoded ? encoded : "";
            curl_free(encoded);
            if (end < APath.size())
                escaped += '/';
            begin = end + 1;
        }
        return escaped;
    }

    std::shared_ptr<Connection> FConnection;
    curl_slist *FQuote = nullptr;
    qint64 FDescribedSize = -1;
};

// A find handle: the entries found, handed out in turn. Like every handle it serves one call at a time: its
// entries are set before FtpFindFirstFile hands out its value and read only by the calls made with that
// value.
class FtpFind : public FtpTransfer {
public:
    FtpFind(std::shared_ptr<Connection> AConnection, quintptr AContext)
        : FtpTransfer(hkFtpFind, std::move(AConnection), AContext) {}

    void setEntries(std::vector<WIN32_FIND_DATAW> AEntries) {
        FEntries = std::move(AEntries);
        FNext = 0;
    }
    // The next entry; false after the last one.
    bool next(WIN32_FIND_DATAW &AEntry) {
        if (FNext >= FEntries.size())
            return false;
        AEntry = FEntries[FNext++];
        return true;
    }

private:
    std::vector<WIN32_FIND_DATAW> FEntries;
    size_t FNext = 0;
};

bool hasLineBreak(std::string_view AText) {
    return AText.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::shared_ptr<Connection> findFtpConnection(HINTERNET AValue) {
    auto connection = findHandle<Connection>(AValue, {hkConnection});
    if (connection && connection->service() != INTERNET_SERVICE_FTP) {
        SetLastError(ERROR_INTERNET_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return connection;
}

// Runs a prepared FTP transfer as a handle of the table, so that closing the connection or the session
// cuts it short. On failure the handle is gone again and null is returned with the last error set.
HINTERNET runAsHandle(const std::shared_ptr<FtpTransfer> &ATransfer) {
    if (!ATransfer->valid()) {
        SetLastError(ERROR_INTERNET_OUT_OF_HANDLES);
        return nullptr;
    }
    const HINTERNET value = HandleTable::add(ATransfer);
    if (!value)
        return nullptr;
    if (const quint32 error = ATransfer->start()) {
        HandleTable::remove(value);
        SetLastError(error);
        return nullptr;
    }
    return value;
}

// A command that transfers nothing: the handle lives for the call only.
bool runCommand(HINTERNET hConnect, const char *ACommand, const char *AName) {
    auto connection = findFtpConnection(hConnect);
    if (!connection)
        return false;
    if (!AName || !*AName || hasLineBreak(AName)) // the name goes into a command line of its own
        return fail(ERROR_INVALID_PARAMETER);
    auto command = std::make_shared<FtpTransfer>(hkFtpCommand, connection, connection->context());
    command->configure("", true, true, std::string(ACommand) + " " + AName);
    const HINTERNET value = runAsHandle(command);
    if (!value)
        return false;
    HandleTable::remove(value);
    return true;
}

// The whole body of a started transfer.
quint32 readWhole(TransferHandle &ATransfer, std::string &AText) {
    char block[16384];
    for (;;) {
        quint32 read = 0;
        if (const quint32 error = ATransfer.read(block, sizeof(block), read))
            return error;
        if (read == 0)
            return ERROR_SUCCESS;
        AText.append(block, read);
    }
}

// Ends a find handle that has no entry to give, with the reason as the last error.
HINTERNET dropFind(HINTERNET AValue, quint32 AError) {
    HandleTable::remove(AValue);
    SetLastError(AError);
    return nullptr;
}

bool matchesPattern(const std::string &APattern, const QString &AName) {
    return APattern == "*" || fnmatch(APattern.c_str(), AName.toUtf8().constData(), 0) == 0;
}

// Lists the folder (the login folder when empty) with MLSD and keeps the names that match the pattern.
HINTERNET listFolder(const std::shared_ptr<FtpFind> &AFind, std::string_view AFolder, std::string APattern) {
    AFind->configure(AFolder, false, false);
    curl_easy_setopt(AFind->easy(), CURLOPT_CUSTOMREQUEST, "MLSD");
    const HINTERNET value = runAsHandle(AFind);
    if (!value)
        return nullptr;
    std::string listing;
    if (const quint32 error = readWhole(*AFind, listing))
        return dropFind(value, error);
    std::vector<WIN32_FIND_DATAW> entries = parseMachineListing(listing);
    if (APattern == "*.*") // every name, with or without a dot
        APattern = "*";
    if (!APattern.empty())
        std::erase_if(entries,
                      [&APattern](const auto &entry) { return !matchesPattern(APattern, entry.cFileName); });
    if (entries.empty())
        return dropFind(value, ERROR_NO_MORE_FILES);
    AFind->setEntries(std::move(entries));
    return value;
}

// Describes one file from the sizes and times the server tells about it (SIZE, MDTM).
HINTERNET describeFile(const std::shared_ptr<FtpFind> &AFind, std::string_view APath, const QString &AName) {
    AFind->configure(APath, true, true);
    const HINTERNET value = runAsHandle(AFind);
    if (!value)
        return nullptr;
    curl_off_t modified = -1;
    curl_easy_getinfo(AFind->easy(), CURLINFO_FILETIME_T, &modified);
    AFind->setEntries({findData(AName, false, AFind->describedSize(), modified)});
    return value;
}

} // namespace

HINTERNET FtpOpenFile(HINTERNET hConnect, const char *lpszFileName, quint32 dwAccess, quint32 dwFlags,
                      quintptr dwContext) {
    auto connection = findFtpConnection(hConnect);
    if (!connection)
        return nullptr;
    if (dwAccess != GENERIC_READ || !lpszFileName || !*lpszFileName || hasLineBreak(lpszFileName)) {
        SetLastError(ERROR_INVALID_PARAMETER); // the layer downloads only
        return nullptr;
    }
    auto file = std::make_shared<FtpTransfer>(hkFtpFile, connection, dwContext);
    file->configure(lpszFileName, (dwFlags & FTP_TRANSFER_TYPE_BINARY) != 0, false);
    return runAsHandle(file);
}

HINTERNET FtpFindFirstFile(HINTERNET hConnect, const QString &lpszSearchFile,
                           WIN32_FIND_DATAW *lpFindFileData, quint32, quintptr dwContext) {
    auto connection = findFtpConnection(hConnect);
    if (!connection)
        return nullptr;
    const QByteArray search = lpszSearchFile.toUtf8();
    const std::string_view path(search.constData(), static_cast<size_t>(search.size()));
    if (path.empty() || hasLineBreak(path)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto find = std::make_shared<FtpFind>(connection, dwContext);
    const size_t nameBegin = path.rfind('/') + 1; // 0 without a slash
    const std::string_view name = path.substr(nameBegin);
    const bool isFolderSearch = name.empty() || name.find_first_of("*?[") != std::string_view::npos;
    const HINTERNET value = isFolderSearch
                                ? listFolder(find, path.substr(0, nameBegin), std::string(name))
                                : describeFile(find, path, lpszSearchFile.section(QLatin1Char('/'), -1));
    if (!value)
        return nullptr;
    WIN32_FIND_DATAW first;
    find->next(first);
    if (lpFindFileData)
        *lpFindFileData = first;
    return value;
}

bool InternetFindNextFile(HINTERNET hFind, WIN32_FIND_DATAW *lpvFindData) {
    auto find = findHandle<FtpFind>(hFind, {hkFtpFind});
    if (!find)
        return false;
    if (!lpvFindData)
        return fail(ERROR_INVALID_PARAMETER);
    return find->next(*lpvFindData) ? true : fail(ERROR_NO_MORE_FILES);
}

quint32 FtpGetFileSize(HINTERNET hFile, quint32 *lpdwFileSizeHigh) {
    auto file = findHandle<TransferHandle>(hFile, {hkFtpFile});
    curl_off_t size = -1;
    if (file)
        curl_easy_getinfo(file->easy(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    if (size < 0) { // unknown: both words all ones, so that the 64-bit size reads -1
        if (file)
            SetLastError(ERROR_INTERNET_ITEM_NOT_FOUND);
        if (lpdwFileSizeHigh)
            *lpdwFileSizeHigh = 0xFFFFFFFF;
        return 0xFFFFFFFF;
    }
    if (lpdwFileSizeHigh)
        *lpdwFileSizeHigh = static_cast<quint32>(static_cast<quint64>(size) >> 32);
    return static_cast<quint32>(size);
}

bool FtpDeleteFile(HINTERNET hConnect, const char *lpszFileName) {
    return runCommand(hConnect, "DELE", lpszFileName);
}

bool FtpRemoveDirectory(HINTERNET hConnect, const char *lpszDirectory) {
    return runCommand(hConnect, "RMD", lpszDirectory);
}
