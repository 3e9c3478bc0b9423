#include "fileNameLimit.h"

#include <QFile>

#include <climits>
#include <unistd.h>

int MaxFileNameBytes(const QString &AFolder) {
    const long limit = pathconf(QFile::encodeName(AFolder).constData(), _PC_NAME_MAX);
    // A folder that does not exist (yet) answers nothing: the usual limit of Linux file systems.
    return limit > 0 && limit < INT_MAX ? static_cast<int>(limit) : NAME_MAX;
}
