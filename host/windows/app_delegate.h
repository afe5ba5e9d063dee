#pragma once

#include "host/platform/instance_channel.h"

#include <QObject>

#include <functional>

namespace host {

// Start-up and shutdown rules of the program: one running instance per user,
// quitting only outside an overlay session, capture stopped on the way out.
class AppDelegate : public QObject {
public:
    static constexpr const char *showExistingInstanceNotification =
        "app.velquor.showExistingInstance";
    static constexpr const char *kDuplicateLaunch = R"({"reason": "duplicate-launch"})";

    AppDelegate(InstanceChannel &channel, std::function<void()> stopCapture,
                QObject *parent = nullptr);

    // Before any window exists. False when another instance of this user runs:
    // it was asked to show itself and this launch should end (exit status 0).
    bool applicationWillFinishLaunching();
    // A later launch asked for us: the overlay during a session, else the
    // main window, comes to the front.
    void showExistingInstance();
    static bool applicationShouldTerminateAfterLastWindowClosed();
    void applicationWillTerminate();

private:
    InstanceChannel &channel_;
    std::function<void()> stopCapture_;
};

}  // namespace host
