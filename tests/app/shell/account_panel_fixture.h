#pragma once

// An account panel over a bare screen with the services of a signed-in
// screen, and what it reports to that screen.

#include "shell_fixture.h"

#include "src/screens/account_panel.h"
#include "src/services/backend_client.h"
#include "src/services/desktop_audio_capture_service.h"
#include "src/services/desktop_interview_service.h"

#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

namespace shelltest {

// What a panel reported to the screen it sits on.
struct PanelReports {
    QString status;
    std::optional<QString> error;
    QStringList notices;
    int signOutRequests = 0;
    int interviewDataCleared = 0;

    void listenTo(AccountPanel *panel) {
        QObject::connect(panel, &AccountPanel::statusReported, panel,
                         [this](const QString &text) { status = text; });
        QObject::connect(panel, &AccountPanel::errorReported, panel,
                         [this](const QString &text) { error = text; });
        QObject::connect(panel, &AccountPanel::errorCleared, panel, [this] { error.reset(); });
        QObject::connect(panel, &AccountPanel::noticeRequested, panel,
                         [this](const QString &text) { notices << text; });
        QObject::connect(panel, &AccountPanel::signOutRequested, panel,
                         [this] { ++signOutRequests; });
        QObject::connect(panel, &AccountPanel::interviewDataCleared, panel,
                         [this] { ++interviewDataCleared; });
    }
};

// An account panel over a bare screen of the signed-in screen's size, with
// the services of the harness: its auth and update controllers, the capture
// host's channels, the file channel and the clock.
class PanelScreen {
public:
    explicit PanelScreen(ShellHarness &h)
        : backend(h.environment.apiBaseUrl, h.environment.clock, h.environment.network),
          capture(h.environment.messenger),
          engine(&capture, backend, h.environment.clock),
          screen(std::make_unique<QWidget>()) {
        screen->resize(760, 980);
        panel = new AccountPanel({backend, h.auth, h.update, capture, engine,
                                  h.environment.messenger, *h.environment.clock},
                                 screen.get());
        reports.listenTo(panel);
        screen->show();
    }
    ~PanelScreen() {
        closeScreen();
        testsupport::await(engine.dispose());
        testsupport::await(capture.dispose());
    }

    // The screen goes, and the panel with it; the services stay.
    void closeScreen() {
        screen.reset();
        panel = nullptr;
    }

    BackendClient backend;
    DesktopAudioCaptureService capture;
    DesktopInterviewService engine;
    std::unique_ptr<QWidget> screen;
    AccountPanel *panel = nullptr;
    PanelReports reports;
};

}  // namespace shelltest
