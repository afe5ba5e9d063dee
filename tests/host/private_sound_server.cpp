/*
 * Brings up a sound server that belongs to one test, either a pulseaudio child process or PipeWire
 * through its start script, and points PULSE_SERVER at a socket in a temporary folder. The
 * constructor works out the arguments, sink names and child environment once, so start() can run
 * again after kill() and give the same server. Failures are not thrown but left as text in error,
 * which the caller has to check. The destructor puts PULSE_SERVER back and waits for the server to
 * end.
 */
#include "private_sound_server.h"

#include "support/event_loop.h"

#include <QFile>
#include <QProcessEnvironment>

#include <signal.h>

#include <algorithm>
#include <vector>

namespace hosttest {

// Read afresh on each call, and start(), kill() and the destructor all ask, so the variable has to
// stay the same while a server object lives. Unset or any other text means PulseAudio.
bool onPipeWire() {
    return qgetenv("VELQUOR_SOUND_SERVER") == "pipewire";
}

PrivateSoundServer::PrivateSoundServer(const QStringList &outputs) {
    if (!folder.isValid()) {
        error = QStringLiteral("no folder for the sound server");
        return;
    }
    // Access is limited to the owner because the socket inside takes clients without
    // authentication (auth-anonymous=1).
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socket = folder.filePath(QStringLiteral("native"));
    // With -n the default script is skipped, so the modules are just those named here. Staying in
    // the foreground keeps the daemon our child, and an idle time of -1 keeps it up while no
    // client is connected.
    arguments_ = QStringList{QStringLiteral("-n"),
                             QStringLiteral("--daemonize=no"),
                             QStringLiteral("--exit-idle-time=-1"),
                             QStringLiteral("--system=false"),
                             QStringLiteral("--use-pid-file=no"),
                             QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 "
                                            "socket=") +
                                 socket};
    // Outputs {"velquor_meeting"} become two null sinks, velquor_meeting and velquor_microphone.
    // PipeWire loads the same list later through pactl.
    sinks_ = outputs + QStringList{QStringLiteral("velquor_microphone")};
    for (const QString &sink : sinks_)
        arguments_ << QStringLiteral("--load=module-null-sink sink_name=") + sink;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), folder.path());
    environment.insert(QStringLiteral("PULSE_STATE_PATH"),
                       folder.filePath(QStringLiteral("state")));
    // The server's own environment must not name a server, such as the shared one this process may
    // have inherited.
    environment.remove(QStringLiteral("PULSE_SERVER"));
    environment_ = environment.toStringList();
    // Has to be read before the next line overwrites it.
    previous = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", QStringLiteral("unix:%1").arg(socket).toUtf8());
    start();
}

void PrivateSoundServer::start() {
    error.clear();
    if (onPipeWire()) {
        startPipeWire();
        return;
    }
    daemon = std::make_unique<testsupport::ChildProcess>(QStringLiteral("pulseaudio"), arguments_,
                                                         testsupport::ChildProcess::Output::Inherit,
                                                         environment_);
    if (!daemon->startError().isEmpty()) {
        error = daemon->startError();
        return;
    }
    // The wait also ends when the daemon exits, so a failed start does not use up the 20 seconds;
    // the check below tells the two outcomes apart.
    const bool ready = testsupport::pumpUntil(
        [&] {
            return !daemon->running() ||
                   runTool(QStringLiteral("pactl"), {QStringLiteral("info")}).isEmpty();
        },
        std::chrono::seconds(20));
    if (!ready || !daemon->running())
        error = QStringLiteral("the private sound server did not come up");
}

// PipeWire and its PulseAudio server take the place of the daemon; pactl
// gives them their null sinks once the start script has seen them answer.
void PrivateSoundServer::startPipeWire() {
    // Its output is not taken: the processes it leaves running inherit it.
    daemon = std::make_unique<testsupport::ChildProcess>(
        QStringLiteral("bash"),
        QStringList{QStringLiteral(VELQUOR_SOURCE_DIR "/scripts/start-pipewire.sh")},
        testsupport::ChildProcess::Output::Discard, environment_);
    if (!daemon->waitForFinished(std::chrono::seconds(30)) || daemon->exitCode() != 0) {
        error = QStringLiteral("the private PipeWire did not come up");
        return;
    }
    for (const QString &sink : sinks_) {
        const QString failure =
            runTool(QStringLiteral("pactl"),
                    {QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                     QStringLiteral("sink_name=") + sink});
        if (!failure.isEmpty()) {
            error = failure;
            return;
        }
    }
}

// The start script leaves its processes detached and names them; they are
// gone before this returns, so the folder can go too.
void PrivateSoundServer::endPipeWire(int signal) {
    QFile pids(folder.filePath(QStringLiteral("pids")));
    std::vector<pid_t> running;
    if (pids.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : pids.readAll().split('\n')) {
            // Blank or unreadable lines turn into 0. The pid > 0 test keeps them from kill(),
            // where 0 would signal our own process group.
            const pid_t pid = line.trimmed().toInt();
            if (pid > 0 && ::kill(pid, signal) == 0) running.push_back(pid);
        }
    }
    testsupport::pumpUntil(
        [&] {
            // Signal 0 delivers nothing and just asks whether the process exists. With no pids the
            // wait ends at once.
            return std::none_of(running.begin(), running.end(),
                                [](pid_t pid) { return ::kill(pid, 0) == 0; });
        },
        std::chrono::seconds(10));
}

void PrivateSoundServer::kill() {
    // Under PipeWire, daemon is the start script, which has already finished, so the pids file
    // leads to the real processes.
    if (onPipeWire()) {
        endPipeWire(SIGKILL);
        return;
    }
    if (!daemon) return;
    daemon->kill();
    daemon->waitForFinished(std::chrono::seconds(10));
}

PrivateSoundServer::~PrivateSoundServer() {
    if (previous.isEmpty()) {
        qunsetenv("PULSE_SERVER");
    } else {
        qputenv("PULSE_SERVER", previous);
    }
    if (onPipeWire()) {
        endPipeWire(SIGTERM);
        return;
    }
    if (!daemon) return;
    // SIGTERM lets the daemon shut down in order; SIGKILL follows if it is still there after ten
    // seconds. The folder member is removed after this body.
    daemon->terminate();
    if (!daemon->waitForFinished(std::chrono::seconds(10))) {
        daemon->kill();
        daemon->waitForFinished(std::chrono::seconds(5));
    }
}

}  // namespace hosttest
