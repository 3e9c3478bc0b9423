// vortlane-cli: lists the free tracks of a Vortlane album, or downloads them, with the window's rules.

#include "argumentText.h"
#include "cliOptions.h"
#include "cliText.h"
#include "getCommand.h"
#include "interruptNotifier.h"
#include "listCommand.h"

#include "album/albumApiHost.h"

#include <QCoreApplication>
#include <QLocale>
#include <QTranslator>

#include <cstdlib>

namespace {

void installTranslation(QCoreApplication &AApplication) {
    auto *translator = new QTranslator(&AApplication);
    if (translator->load(QLocale(), QStringLiteral("vortlane-cli"), QStringLiteral("_"),
                         QStringLiteral(":/translations")))
        AApplication.installTranslator(translator);
    else
        delete translator;
}

} // namespace

int main(int argc, char **argv) {
    QCoreApplication application(argc, argv);
    installTranslation(application);
    // Qt's own list of the arguments would replace the bytes that are not UTF-8.
    const TArgumentText text = ReadArgumentText(argc, argv);
    const TCliParseResult parsed =
        text.error.isEmpty() ? ParseCliArguments(text.arguments) : TCliParseResult{{}, text.error};
    if (!parsed.error.isEmpty()) {
        PrintErrorLine(QStringLiteral("vortlane-cli: ") + parsed.error);
        PrintErrorLine(Cli::tr("Try \"vortlane-cli --help\"."));
        return 2;
    }
    if ((parsed.options.command == TCliOptions::cmList || parsed.options.command == TCliOptions::cmGet) &&
        AlbumApiHost().isEmpty()) {
        PrintErrorLine(QStringLiteral("vortlane-cli: ") +
                       Cli::tr("%1=\"%2\" is not an address of the form http://host[:port]")
                           .arg(QLatin1String(albumApiOverrideVariable),
                                qEnvironmentVariable(albumApiOverrideVariable)));
        return 2;
    }
    TInterruptNotifier interrupts;
    switch (parsed.options.command) {
    case TCliOptions::cmHelp:
        PrintLine(CliUsage());
        return 0;
    case TCliOptions::cmVersion:
        PrintLine(QStringLiteral("vortlane-cli " VORTLANE_VERSION));
        return 0;
    case TCliOptions::cmList: {
        // Nothing is on disk while a listing runs: an interrupt ends the program at once.
        QObject::connect(&interrupts, &TInterruptNotifier::Interrupted,
                         [](int ASignal) { std::_Exit(TInterruptNotifier::ExitStatus(ASignal)); });
        return RunListCommand(parsed.options);
    }
    case TCliOptions::cmGet:
        return TGetCommand(parsed.options, interrupts).Run();
    }
    return 2;
}
