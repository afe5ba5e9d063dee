#pragma once

#include "src/services/backend_client.h"
#include "src/services/desktop_audio_capture_service.h"
#include "src/services/desktop_interview_service.h"
#include "support/fake_capture_host.h"
#include "toolkit/binary_messenger.h"
#include "toolkit/real_clock.h"

#include <QString>

#include <memory>
#include <utility>

namespace livetest {

// The App's engine over a fake capture host, on the real clock, against the
// server at origin.
struct LiveEngine {
    explicit LiveEngine(const QString &origin)
        : backend(origin + QStringLiteral("/api"), &clock), engine(&capture, backend, &clock) {}

    std::pair<std::unique_ptr<toolkit::BinaryMessenger>, std::unique_ptr<toolkit::BinaryMessenger>>
        link = toolkit::BinaryMessenger::createPair();
    testsupport::FakeCaptureHost host{link.first.get()};
    DesktopAudioCaptureService capture{link.second.get()};
    toolkit::RealClock clock;
    BackendClient backend;
    DesktopInterviewService engine;
};

}  // namespace livetest
