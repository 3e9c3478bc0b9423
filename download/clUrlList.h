#pragma once
// The URLs found in a grabbed page, in the order they are followed, each with the place of its text in
// the page (counted from 1; 0 when it has none), so that a link can be rewritten where it stands.

#include <QList>
#include <QString>

class TclUrlItem {
public:
    // AInnerTextLength: the length of the text the URL was read from, which differs from the URL's own
    // when the page writes it with character references; -1 for the URL's length.
    TclUrlItem(const QString &AURL, qint32 AInnerTextPos, qint32 AInnerTextLength = -1)
        : FURL(AURL), FInnerTextPos(AInnerTextPos),
          FInnerTextLength(AInnerTextLength < 0 ? static_cast<qint32>(AURL.size()) : AInnerTextLength) {}

    const QString &URL() const { return FURL; }
    qint32 InnerTextPos() const { return FInnerTextPos; }
    qint32 InnerTextLength() const { return FInnerTextLength; }

private:
    QString FURL;
    qint32 FInnerTextPos;
    qint32 FInnerTextLength;
};

class TclUrlList {
public:
    void Add(const QString &AURL, qint32 AInnerTextPos, qint32 AInnerTextLength = -1) {
        FItems.append(TclUrlItem(AURL, AInnerTextPos, AInnerTextLength));
    }
    int Count() const { return static_cast<int>(FItems.size()); }
    const TclUrlItem &Items(int AIndex) const { return FItems.at(AIndex); }
    void Clear() { FItems.clear(); }

private:
    QList<TclUrlItem> FItems;
};
