/*
 * Turns the command line and the override variable into a decision whether the window may start;
 * the first problem found fills the error text.
 */
#include "windowArguments.h"

#include "album/albumApiHost.h"

#include <QtGlobal>

TWindowArguments ReadWindowArguments(const QStringList &AArguments) {
    TWindowArguments result;
    for (const QString &argument : AArguments) {
        if (argument == QStringLiteral("--demo")) {
            result.demo = true;
        } else {
            result.error = QStringLiteral("unknown argument \"%1\"").arg(argument);
            return result;
        }
    }
    const QString override = qEnvironmentVariable(albumApiOverrideVariable);
    // An unset variable reads as empty too, so "--demo" without an address is reported here,
    // before the host itself is tested.
    if (result.demo && override.isEmpty())
        result.error = QStringLiteral("--demo needs %1, the address of the demo album server")
                           .arg(QLatin1String(albumApiOverrideVariable));
    else if (AlbumApiHost().isEmpty())
        result.error = QStringLiteral("%1=\"%2\" is not scheme://host[:port]")
                           .arg(QLatin1String(albumApiOverrideVariable), override);
    return result;
}
