#pragma once

#include "host/platform/sound_server.h"

#include "toolkit/method_result.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <optional>
#include <vector>

namespace host {

// The meeting-audio sources the user can pick (listAudioSources), and which
// shareable applications a picked identifier admits to a capture run.
class AudioSourceCatalogue : public QObject {
public:
    explicit AudioSourceCatalogue(SoundServer &soundServer, QObject *parent = nullptr)
        : QObject(parent), soundServer_(soundServer) {}

    // Regular applications with an identifier, sorted by name; the listing
    // asks the sound server and the window system off the main thread.
    void list(toolkit::MethodResult result);

    // The applications a requested identifier admits: itself, its helpers
    // (identifier plus "."), and for Safari its WebKit processes.
    static std::vector<ShareableApplication> matchApplications(
        const std::vector<ShareableApplication> &applications,
        const std::optional<QString> &requested);
    // The one the start status names: the exact match, else the first.
    static std::optional<ShareableApplication> primaryApplication(
        const std::vector<ShareableApplication> &matching, const std::optional<QString> &requested);

private:
    QCoro::Task<void> runList(toolkit::MethodResult result);

    SoundServer &soundServer_;
};

}  // namespace host
