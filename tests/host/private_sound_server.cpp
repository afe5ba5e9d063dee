#include "private_sound_server.h"

#include "support/event_loop.h"

#include <QFile>
#include <QProcessEnvironment>

namespace hosttest {

QString runTool(const QString &program, const QStringList &arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        return program + QStringLiteral(" did not start (is it installed?)");
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        return program + QStringLiteral(" did not finish in time");
    }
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
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString socket = folder.filePath(QStringLiteral("native"));
    arguments_ = QStringList{QStringLiteral("-n"),
                             QStringLiteral("--daemonize=no"),
                             QStringLiteral("--exit-idle-time=-1"),
                             QStringLiteral("--system=false"),
                             QStringLiteral("--use-pid-file=no"),
                             QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 "
                                            "socket=") +
                                 socket};
    for (const QString &sink : outputs + QStringList{QStringLiteral("velquor_microphone")})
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
    qputenv("PULSE_SERVER", QStringLiteral("unix:%1").arg(socket).toUtf8());
    start();
}

void PrivateSoundServer::start() {
    error.clear();
    daemon.start(QStringLiteral("pulseaudio"), arguments_);
    if (!daemon.waitForStarted(10000)) {
        error = QStringLiteral("pulseaudio did not start (is it installed?)");
        return;
    }
    const bool ready = testsupport::pumpUntil(
        [&] {
            return daemon.state() != QProcess::Running ||
                   runTool(QStringLiteral("pactl"), {QStringLiteral("info")}).isEmpty();
        },
        std::chrono::seconds(20));
    if (!ready || daemon.state() != QProcess::Running)
        error = QStringLiteral("the private sound server did not come up");
}

void PrivateSoundServer::kill() {
    daemon.kill();
    daemon.waitForFinished(10000);
}

PrivateSoundServer::~PrivateSoundServer() {
    if (previous.isEmpty()) {
        qunsetenv("PULSE_SERVER");
    } else {
        qputenv("PULSE_SERVER", previous);
    }
    daemon.terminate();
    if (!daemon.waitForFinished(10000)) {
        daemon.kill();
        daemon.waitForFinished(5000);
    }
}

}  // namespace hosttest
