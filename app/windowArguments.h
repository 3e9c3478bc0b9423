#pragma once
// The window's command line, once Qt has taken out its own options: "--demo" says that the album API
// (VORTLANE_API_BASE) is the demo server on this machine, which the window then tells its user. The script
// that starts that server passes it; the window never guesses it from the address.

#include <QString>
#include <QStringList>

struct TWindowArguments {
    bool demo = false;
    QString error; // empty when the window may start
};

// AArguments without the program's name. An unknown argument, "--demo" without an override, and an
// override that is no "scheme://host[:port]" are errors: the window must not fall back to the service.
TWindowArguments ReadWindowArguments(const QStringList &AArguments);
