#pragma once

#include "support/child_process.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace hosttest {

using testsupport::runTool;

// Whether the test command chose PipeWire with its PulseAudio server for this
// run (VELQUOR_SOUND_SERVER, see scripts/start-services.sh) rather than PulseAudio.
bool onPipeWire();

// A sound server of the test's own, of the kind the test command chose, for the cases that change
// what is server-wide, such as the default output: on the shared one, another test program doing
// the same at the same time would change it under this one. Its outputs are null sinks;
// "velquor_microphone" stands in for the microphone as on the shared server. The process's clients
// (ours, pactl, paplay) find it through PULSE_SERVER while it lives.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(const QStringList &outputs);
    ~PrivateSoundServer();
    PrivateSoundServer(const PrivateSoundServer &) = delete;
    PrivateSoundServer &operator=(const PrivateSoundServer &) = delete;

    // Ends the daemon at once, as a crash would, and starts a fresh one on the
    // same socket with the same outputs; error says why when it did not come up.
    void kill();
    void start();

    QTemporaryDir folder;
    std::unique_ptr<testsupport::ChildProcess> daemon;
    QByteArray previous;
    QString error;

private:
    void startPipeWire();
    void endPipeWire(int signal);

    QStringList arguments_;
    QStringList sinks_;
    QStringList environment_;
};

}  // namespace hosttest
