#pragma once
// The errors reported during one run, each a text with its code, in the order they came.

#include <QString>
#include <QtGlobal>

#include <vector>

struct TclErrorItem {
    QString Text;
    qint32 Code = 0;
};

class TclErrorList {
public:
    void Add(const QString &AText, qint32 ACode);
    int Count() const { return static_cast<int>(FItems.size()); }
    // Throws std::out_of_range for an index outside 0 to Count() - 1.
    const TclErrorItem &Items(int AIndex) const { return FItems.at(static_cast<std::size_t>(AIndex)); }
    void Clear() { FItems.clear(); }

private:
    std::vector<TclErrorItem> FItems;
};
