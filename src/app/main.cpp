/*
 * Decides whether a start only answers the command line or opens the program. main hands the
 * arguments to answerCommandLine, which returns an exit status when the run is over and an empty
 * optional when runProgram should take over. The core application made for the answer is local to
 * that function, so it is gone before runProgram builds its own; Qt allows one application object
 * at a time.
 */
#include "app/startup.h"
#include "common/routines.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QWidget>

#include <cstdio>
#include <optional>

namespace {

void setIdentity() {
    QCoreApplication::setApplicationName(QStringLiteral("Quarvo"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QUARVO_VERSION));
}

// --help and --version, answered without a window system, so they work on a
// machine without a display; anything else on the command line is refused
// with exit status 2. Nothing to answer: the program goes on.
std::optional<int> answerCommandLine(int argc, char** argv) {
    if (argc <= 1) return std::nullopt;
    // Qt is told of the program name alone; the options are read from argv further down.
    int coreArgc = 1;
    QCoreApplication core(coreArgc, argv);
    setIdentity();
    quarvo::app::installTranslations();

    QStringList arguments;
    // The program name stays in the list, because the parser skips the first entry.
    for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
    const QString program = QStringLiteral("quarvo");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Quarvo: reparo de dados em bancos Firebird. Sem opções, abre a janela."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Mostra esta ajuda e termina."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Mostra a versão e termina."));
    parser.addOption(help);
    parser.addOption(version);
    QString error;
    // parse only reports a failure, whereas process would print the error and exit by itself, with
    // its own status.
    if (!parser.parse(arguments))
        error = parser.errorText();
    else if (!parser.positionalArguments().isEmpty())
        error = QStringLiteral("argumento inesperado: %1").arg(parser.positionalArguments().constFirst());
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s: %s\nUse \"%s --help\" para ver as opções.\n", qPrintable(program),
                     qPrintable(error), qPrintable(program));
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        return 0;
    }
    // Reached by a lone "--", for example, which holds neither an option nor an argument.
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    if (const auto code = answerCommandLine(argc, argv)) return *code;
    // A start without arguments returns from answerCommandLine before the identity is set there.
    setIdentity();
    return quarvo::app::runProgram(argv[0]);
}
