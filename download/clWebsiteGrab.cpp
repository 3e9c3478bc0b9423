// The website grab of the downloader: every fetched resource is an ordinary item of DownLoadList, and a
// finished HTML page adds the items of its frames, links and images. Runs on the main thread, inside the
// controller's hooks, like the rest of the downloader.

#include "download/clGrabFiles.h"
#include "download/clMultiDownLoader.h"

#include "httpkit/clHtmlParser.h"
#include "httpkit/clUrlParser.h"
#include "httpkit/clUrlResolve.h"
#include "inet/clWinInet.h"

#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

// A link's text in the page and what replaces it.
struct LinkReplacement {
    qsizetype pos;
    qsizetype length;
    QString text;
};

// Applied from the end of the page, so that a replacement of another length leaves the places of the
// earlier ones as they were; a place outside the page or overlapping one already replaced is passed over.
QString replaceLinks(QString AText, std::vector<LinkReplacement> AReplacements) {
    std::sort(AReplacements.begin(), AReplacements.end(),
              [](const LinkReplacement &A, const LinkReplacement &B) { return A.pos > B.pos; });
    qsizetype limit = AText.size();
    for (const LinkReplacement &replacement : AReplacements) {
        if (replacement.pos < 0 || replacement.length < 0 || replacement.pos + replacement.length > limit)
            continue;
        AText.replace(replacement.pos, replacement.length, replacement.text);
        limit = replacement.pos;
    }
    return AText;
}

} // namespace

void TclMultiDownLoader::GrabWebsite(const QString &ARootUrl, qint32 ANestLevel) {
    if (FIsGrabbing || IsBusy())
        throw EclInternetError(QStringLiteral("Operation is in progress"), -1);
    TclUrlParser root;
    if (!root.Parse(ARootUrl) || root.Host().isEmpty())
        throw EclInternetError(
            QStringLiteral("The root URL of a website grab must be an absolute URL: \"%1\"").arg(ARootUrl),
            static_cast<qint32>(ERROR_INTERNET_INVALID_URL));
    // Without a folder the files would land wherever the process happens to run.
    if (FLocalFolder.isEmpty())
        throw EclInternetError(QStringLiteral("A website grab needs a LocalFolder for its files"), -1);
    FAllowedUrls.clear();
    FIsGrabbing = true;
    FDownLoadList.Clear();
    FGrabFileNames.Clear();
    FMaxNestLevel = qMax(ANestLevel, 0);
    FRootUrl = ARootUrl;
    FRootHost = root.Host();
    try {
        (void)ProcessUrl(FRootUrl, nullptr);
    } catch (...) {
        FIsGrabbing = false;
        throw;
    }
    // A root refused by OnProcessNextUrl starts nothing, and no end of a run would end the grab.
    if (!IsBusy())
        FIsGrabbing = false;
}

QString TclMultiDownLoader::ProcessUrl(const QString &AUrl, TclDownLoadItem *AParent) {
    const QString base = AParent ? AParent->URL() : AUrl;
    bool canProcess = !AParent || FMaxNestLevel == 0 || AParent->NestLevel() < FMaxNestLevel - 1;
    const QString absoluteUrl = ResolveUrlReference(base, AUrl);
    TclUrlParser parsed;
    canProcess = parsed.Parse(absoluteUrl) && canProcess && IsGrabbedHost(parsed.Host());
    // A link to a place within a page.
    canProcess = canProcess && !AUrl.contains(QLatin1Char('#'));
    QString listedFile;
    for (int i = 0; i < FDownLoadList.Count(); ++i)
        if (FDownLoadList.Items(i)->URL() == absoluteUrl) {
            listedFile = FDownLoadList.Items(i)->LocalFile();
            canProcess = false;
            break;
        }

    TclDownLoadItem *item = FDownLoadList.Add();
    if (AParent)
        item->SetNestLevel(AParent->NestLevel() + 1);
    item->SetURL(absoluteUrl);
    item->SetLocalFile(GrabLocalFile(parsed.Path()));
    bool handled = false;
    DoProcessNextUrl(item, canProcess, handled);
    QString localFile = item->LocalFile();
    if (canProcess) {
        FGrabFileNames.Take(localFile);
        item->Start(true);
        return localFile;
    }
    FDownLoadList.Delete(item);
    // A link to a URL fetched already leads to that copy, also before it is written.
    if (!listedFile.isEmpty())
        return listedFile;
    return QFileInfo::exists(localFile) ? localFile : QString();
}

QString TclMultiDownLoader::GrabLocalFile(const QString &AUrlPath) {
    // Two items never share a file: both would write into it at once.
    return FGrabFileNames.FreeName(FolderFileName(QString()) + GrabRelativePath(AUrlPath),
                                   HasGrabOption(gaReplaceExisting));
}

bool TclMultiDownLoader::IsGrabbedHost(const QString &AHost) const {
    const QString host = AHost.toLower();
    if (host.isEmpty())
        return false;
    // The root's host and the hosts under it; the host, not the text of the whole URL, decides, so that a
    // foreign URL that only mentions the root's host in its path or query stays out.
    return host == FRootHost || host.endsWith(QLatin1Char('.') + FRootHost) || FAllowedUrls.contains(host);
}

bool TclMultiDownLoader::IsGrabbedContent(const TclResourceInfo &AInfo) const {
    if (AInfo.StatusCode() >= 400)
        return false;
    // A redirect may have led elsewhere: the host that answered is the one the rule is for.
    TclUrlParser answered;
    if (!AInfo.URL().isEmpty() && !(answered.Parse(AInfo.URL()) && IsGrabbedHost(answered.Host())))
        return false;
    if (HasGrabOption(gaGrabAll))
        return true;
    const QString type = AInfo.ContentType().toLower();
    return type.contains(QLatin1String("html")) ||
           (HasGrabOption(gaGrabImages) && type.contains(QLatin1String("image"))) ||
           (HasGrabOption(gaGrabAudioVideo) &&
            (type.contains(QLatin1String("audio")) || type.contains(QLatin1String("video")))) ||
           (HasGrabOption(gaGrabData) && type.contains(QLatin1String("application")));
}

void TclMultiDownLoader::ItemFinished(TclInternetItem *AItem) {
    TclMultiInternetControl::ItemFinished(AItem);
    const int index = FDownLoadList.IndexOf(AItem);
    if (!FIsGrabbing || index < 0)
        return;
    TclDownLoadItem *page = FDownLoadList.Items(index);
    // The page's own run is over: a failure here is the grab's, reported with the page.
    try {
        if (CanFollow(page))
            FollowGrabbedPage(page);
    } catch (const std::exception &error) {
        page->ReportError(QString::fromUtf8(error.what()), 0);
    }
}

bool TclMultiDownLoader::CanFollow(TclDownLoadItem *APage) {
    const TclProcessStatus status = APage->ResourceState().LastStatus();
    if (status != psSuccess && status != psErrors)
        return false;
    bool canProcess = false;
    bool handled = false;
    DoCanProcessGrabbedUrl(APage, canProcess, handled);
    if (handled)
        return canProcess;
    const TclResourceInfo *info = APage->ResourceInfo();
    return info && IsGrabbedContent(*info) && info->ContentType().toLower().contains(QLatin1String("html"));
}

void TclMultiDownLoader::FollowGrabbedPage(TclDownLoadItem *APage) {
    // A page is read whole and copied a few times while its links are found: a larger one stays as it was
    // fetched.
    if (QFileInfo(APage->LocalFile()).size() > TclGrabbedPage::MaxSize) {
        APage->ReportError(
            QStringLiteral("The grabbed page \"%1\" is larger than %2 MiB: it is kept, but its "
                           "links are not followed")
                .arg(APage->LocalFile())
                .arg(TclGrabbedPage::MaxSize >> 20),
            0);
        return;
    }
    TclGrabbedPage page;
    if (!page.Load(APage->LocalFile())) {
        APage->ReportError(QStringLiteral("Cannot read the grabbed page \"%1\"").arg(APage->LocalFile()), 0);
        return;
    }
    TclUrlList urls;
    bool handled = false;
    DoExtractUrls(APage, page.Lines(), urls, handled);
    const QString text = page.Text();
    if (!handled) {
        urls.Clear();
        ExtractUrls(text, urls);
    }
    const bool makeBrowsable = HasGrabOption(gaMakeBrowsable);
    std::vector<LinkReplacement> replacements;
    for (int i = 0; i < urls.Count(); ++i) {
        const TclUrlItem &url = urls.Items(i);
        const QString localFile = ProcessUrl(url.URL(), APage);
        if (makeBrowsable && !APage->LocalFile().isEmpty() && !localFile.isEmpty() && !url.URL().isEmpty() &&
            url.InnerTextPos() > 0)
            replacements.push_back({url.InnerTextPos() - 1, url.InnerTextLength(),
                                    BrowsableLink(APage->LocalFile(), localFile)});
    }
    if (!makeBrowsable)
        return;
    page.SetText(replaceLinks(text, std::move(replacements)));
    if (!page.Save(APage->LocalFile()))
        APage->ReportError(QStringLiteral("Cannot save the grabbed page \"%1\"").arg(APage->LocalFile()), 0);
}

void TclMultiDownLoader::ExtractUrls(const QString &AHtml, TclUrlList &AUrlList) {
    TclHtmlParser parser;
    parser.Parse(AHtml);
    const auto addValues = [&AUrlList](const QList<TclHtmlTag> &ATags, const QString &AAttribute) {
        for (const TclHtmlTag &tag : ATags) {
            const TclHtmlAttribute *value = tag.Attribute(AAttribute);
            if (value && !value->Value.isEmpty())
                AUrlList.Add(value->Value, static_cast<qint32>(value->ValuePos + 1),
                             static_cast<qint32>(value->ValueLength));
        }
    };
    const QString source = QStringLiteral("src");
    addValues(parser.Frames(), source);
    if (HasGrabOption(gaGrabFrames)) {
        for (const TclHtmlTag &frame : parser.Frames()) {
            const TclHtmlAttribute *value = frame.Attribute(source);
            TclUrlParser frameUrl;
            if (value && frameUrl.Parse(value->Value) && !frameUrl.Host().isEmpty() &&
                !FAllowedUrls.contains(frameUrl.Host()))
                FAllowedUrls.append(frameUrl.Host());
        }
    }
    addValues(parser.Links(), QStringLiteral("href"));
    addValues(parser.Images(), source);
}

void TclMultiDownLoader::DoCanProcessGrabbedUrl(TclDownLoadItem *AItem, bool &CanProcess, bool &Handled) {
    if (OnCanProcessGrabbedUrl)
        OnCanProcessGrabbedUrl(this, AItem, CanProcess, Handled);
}

void TclMultiDownLoader::DoExtractUrls(TclDownLoadItem *AItem, QStringList &AHtml, TclUrlList &AUrlList,
                                       bool &Handled) {
    if (OnExtractUrls)
        OnExtractUrls(this, AItem, AHtml, AUrlList, Handled);
}

void TclMultiDownLoader::DoProcessNextUrl(TclDownLoadItem *AItem, bool &CanProcess, bool &Handled) {
    if (OnProcessNextUrl)
        OnProcessNextUrl(this, AItem, CanProcess, Handled);
}
