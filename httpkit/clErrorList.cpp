/*
 * Appends every error as it comes, so repeated ones stay separate entries.
 */
#include "clErrorList.h"

void TclErrorList::Add(const QString &AText, qint32 ACode) {
    FItems.push_back(TclErrorItem{AText, ACode});
}
