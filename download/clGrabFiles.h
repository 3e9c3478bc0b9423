#pragma once
// The local side of a website grab: where a grabbed URL's path lands inside the grab's folder, free names
// beside existing files, the relative link from one saved page to another file, and a page read and
// written back as lines of text.

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

// The file for a URL path (percent-encoded, as a URL carries it), relative to the grab's folder: its
// segments decoded, with every character that would separate, escape or be refused in a file name
// replaced by "_", and with empty, "." and ".." segments dropped, so that no path leaves the folder.
// A path that names a folder (empty, or ending in "/" or a dropped segment) gets "index.htm".
QString GrabRelativePath(const QString &AUrlPath);

// AFileName, or the first of name1.ext, name2.ext, ... (the number before the last dot of the file name,
// after it when there is none) that AIsTaken refuses not. With ANextNumber the numbers start there (at 1
// when it is below), and it is given the number of the name found (left as it was for AFileName itself).
QString UniqueFileName(const QString &AFileName, const std::function<bool(const QString &)> &AIsTaken,
                       int *ANextNumber = nullptr);

// The local files of a grab's items, so that two items never share one. A name's search for a free
// number goes on where its last search stopped, as every lower number was taken then: many links to one
// path cost one look each, not a look at every number and every item again.
class TclGrabFileNames {
public:
    void Clear();
    // AFileName, or the first numbered form of it (UniqueFileName) that no item took and, unless
    // AReplaceExisting, no existing file has.
    QString FreeName(const QString &AFileName, bool AReplaceExisting);
    void Take(const QString &AFileName) { FTaken.insert(AFileName); }

private:
    QSet<QString> FTaken;
    QHash<QString, int> FNextNumber;
};

// The link that leads from the page saved as APageFile to ATargetFile: the relative path from the page's
// folder, percent-encoded as a URL path.
QString BrowsableLink(const QString &APageFile, const QString &ATargetFile);

// A page as lines of text. It is read as UTF-8 when it is valid UTF-8, else byte for byte as Latin-1, and
// written back the same way, so that saving it changes nothing but what was changed in its lines.
class TclGrabbedPage {
public:
    // The largest page whose links are followed: 16 MiB of page text.
    static constexpr qint64 MaxSize = qint64(16) << 20;

    bool Load(const QString &AFileName);
    bool Save(const QString &AFileName) const;

    // The text is the lines joined by line feeds; a page with CR LF line ends keeps its CRs in the lines.
    QString Text() const { return FLines.join(QLatin1Char('\n')); }
    void SetText(const QString &AText) { FLines = AText.split(QLatin1Char('\n')); }
    QStringList &Lines() { return FLines; }

private:
    QStringList FLines;
    bool FIsUtf8 = true;
};
