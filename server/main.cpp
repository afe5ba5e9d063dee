/*
 * Runs the server process from command line to exit status. Options are settled first, then signal
 * handling, then the server and its event loop; SIGINT and SIGTERM travel as a byte through a
 * socket pair into that loop, which then quits. The status is 0 for help, 2 for bad options, 1 for
 * a failed start or an exception, and otherwise what the event loop returns.
 */
#include "server_options.h"
#include "velquor_server.h"

#include "toolkit/real_clock.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

namespace {

int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the event loop picks the byte up.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[0], &byte, 1);
}

}  // namespace

int main(int argc, char *argv[]) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velquor-server"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELQUOR_VERSION));

    const auto parsed = server::parseServerOptions(QCoreApplication::arguments());
    if (const auto *help = std::get_if<server::HelpRequested>(&parsed)) {
        std::fputs(qPrintable(help->text), stdout);
        return 0;
    }
    if (const auto *error = std::get_if<server::OptionsError>(&parsed)) {
        std::fprintf(stderr, "velquor-server: %s\nTry --help.\n", qPrintable(error->message));
        return 2;
    }

    // The pair and its notifier come before the handlers, so onSignal() has a real descriptor from
    // the first signal it gets. A signal during start-up waits as a byte until exec() runs.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) return 1;
    QSocketNotifier notifier(signalPipe[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &application, [] {
        char byte = 0;
        // The byte has to be read, or the notifier would fire again for the same one.
        [[maybe_unused]] const auto n = ::read(signalPipe[1], &byte, 1);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    toolkit::RealClock clock;
    int status = 0;
    try {
        // Leaving the try block destroys the server before the clock and the application, which
        // were made earlier.
        server::VelquorServer server(std::get<server::ServerConfig>(parsed), clock);
        const auto port = server.listen();
        std::fprintf(stderr, "velquor-server %s listening on port %u, public origin %s\n",
                     VELQUOR_VERSION, unsigned(port), qPrintable(server.publicOrigin()));
        status = application.exec();
        std::fprintf(stderr, "velquor-server stopped\n");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "velquor-server: %s\n", error.what());
        status = 1;
    }
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return status;
}
