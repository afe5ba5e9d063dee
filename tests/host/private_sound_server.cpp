/*
 * Gives a test process a sound server of its own and points PULSE_SERVER at it. The constructor
 * fixes the socket path, daemon arguments and sink list once, so start() can run again after
 * kill() with the same setup. Nothing here throws: a failed step leaves its reason in error, which
 * the test has to check before going on. The destructor restores the variable and ends the server.
 */
#include "private_sound_server.h"

#include "support/event_loop.h"

#include <QFile>
#include <QProcessEnvironment>

#include <signal.h>

#include <algorithm>
#include <vector>

namespace hosttest {

bool onPipeWire() {
    return qgetenv("VELQUOR_SOUND_SERVER") == "pipewire";
}

QString runTool(const QString &program, const QStringList &arguments) {
    QProcess process;
    // Standard error joins the output, so the failure text below carries the tool's own message.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return program + QStringLiteral(" did not start (is it installed?)");
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return program + QStringLiteral(" did not finish in time");
    }
    // The exit code means something only after a normal exit, so a crash is tested first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(process.readAll());
    }
    return {};
}

PrivateSoundServer::PrivateSoundServer(const QStringList &outputs) {
    if (!folder.isValid()) {
        error = QStringLiteral("no folder for the sound server");
        return;
    }
    // Mode 0700, as the XDG rules require of the folder used as XDG_RUNTIME_DIR below.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socket = folder.filePath(QStringLiteral("native"));
    // -n skips the default script, so only the modules named here load. Without daemonizing, the
    // QProcess is the server itself, and its state and signals apply to it. An idle time of -1
    // keeps it up with no clients.
    arguments_ = QStringList{QStringLiteral("-n"),
                             QStringLiteral("--daemonize=no"),
                             QStringLiteral("--exit-idle-time=-1"),
                             QStringLiteral("--system=false"),
                             QStringLiteral("--use-pid-file=no"),
                             QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 "
                                            "socket=") +
                                 socket};
    sinks_ = outputs + QStringList{QStringLiteral("velquor_microphone")};
    for (const QString &sink : sinks_)
        arguments_ << QStringLiteral("--load=module-null-sink sink_name=") + sink;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder.path());
    environment.insert(QStringLiteral("PULSE_RUNTIME_PATH"), folder.path());
    environment.insert(QStringLiteral("PULSE_STATE_PATH"),
                       folder.filePath(QStringLiteral("state")));
    environment.remove(QStringLiteral("PULSE_SERVER"));
    daemon.setProcessEnvironment(environment);
    daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    previous = qgetenv("PULSE_SERVER");
    // Set before start(), whose pactl calls inherit it and must reach this server.
    qputenv("PULSE_SERVER", QStringLiteral("unix:%1").arg(socket).toUtf8());
    start();
}

void PrivateSoundServer::start() {
    error.clear();
    if (onPipeWire()) {
        startPipeWire();
        return;
    }
    daemon.start(QStringLiteral("pulseaudio"), arguments_);
    if (!daemon.waitForStarted(10000)) {
        error = QStringLiteral("pulseaudio did not start (is it installed?)");
        return;
    }
    const bool ready = testsupport::pumpUntil(
        [&] {
            // A running process may not accept connections yet, so pactl has to get an answer. A
            // daemon that died also ends the wait, hence the second state check afterwards.
            return daemon.state() != QProcess::Running ||
                   runTool(QStringLiteral("pactl"), {QStringLiteral("info")}).isEmpty();
        },
        std::chrono::seconds(20));
    if (!ready || daemon.state() != QProcess::Running)
        error = QStringLiteral("the private sound server did not come up");
}

// PipeWire and its PulseAudio server take the place of the daemon; pactl
// gives them their null sinks once the start script has seen them answer.
void PrivateSoundServer::startPipeWire() {
    daemon.start(QStringLiteral("bash"),
                 {QStringLiteral(VELQUOR_SOURCE_DIR "/scripts/start-pipewire.sh")});
    // Here the process is only the script, so a finished process with exit code 0 means success.
    if (!daemon.waitForFinished(30000) || daemon.exitStatus() != QProcess::NormalExit ||
        daemon.exitCode() != 0) {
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
            const pid_t pid = line.trimmed().toInt();
            // Blank or non-numeric lines become 0, and kill(0, ...) would signal the test's own
            // process group. Only processes that took the signal are waited for.
            if (pid > 0 && ::kill(pid, signal) == 0) running.push_back(pid);
        }
    }
    testsupport::pumpUntil(
        [&] {
            // Signal 0 delivers nothing and only probes whether the process exists. An empty list
            // ends the wait at once.
            return std::none_of(running.begin(), running.end(),
                                [](pid_t pid) { return ::kill(pid, 0) == 0; });
        },
        std::chrono::seconds(10));
}

void PrivateSoundServer::kill() {
    if (onPipeWire()) {
        endPipeWire(SIGKILL);
        return;
    }
    daemon.kill();
    daemon.waitForFinished(10000);
}

PrivateSoundServer::~PrivateSoundServer() {
    // An unset and an empty variable both read as empty, so either ends up unset.
    if (previous.isEmpty()) {
        qunsetenv("PULSE_SERVER");
    } else {
        qputenv("PULSE_SERVER", previous);
    }
    if (onPipeWire()) {
        endPipeWire(SIGTERM);
        return;
    }
    daemon.terminate();
    if (!daemon.waitForFinished(10000)) {
        daemon.kill();
        daemon.waitForFinished(5000);
    }
}

}  // namespace hosttest
