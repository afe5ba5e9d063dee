#include "desktop_audio_capture.h"

#include "protocol/desktop_audio_protocol.h"

namespace host {

using toolkit::MethodResult;
using toolkit::Value;
namespace method = protocol::desktop_audio::method;

DesktopAudioCapture::DesktopAudioCapture(CapturePlatform platform, toolkit::Clock &clock)
    : permissions_(*platform.permissions),
      links_(*platform.opener),
      sources_(*platform.soundServer),
      runner_(platform, clock, events_) {
    methods_.handle(method::kCheckPermissions,
                    [this](const Value &, MethodResult result) { permissions_.check(result); });
    methods_.handle(method::kRequestPermissions,
                    [this](const Value &, MethodResult result) { permissions_.request(result); });
    methods_.handle(method::kOpenPermissionSettings,
                    [this](const Value &arguments, MethodResult result) {
                        links_.openPermissionSettings(arguments, result);
                    });
    methods_.handle(method::kOpenExternalUrl, [this](const Value &arguments, MethodResult result) {
        links_.openExternalUrl(arguments, result);
    });
    methods_.handle(method::kListAudioSources,
                    [this](const Value &, MethodResult result) { sources_.list(result); });
    methods_.handle(method::kStart, [this](const Value &arguments, MethodResult result) {
        runner_.start(arguments, result);
    });
    methods_.handle(method::kStop, [this](const Value &, MethodResult result) {
        runner_.stop();
        result.success();
    });
}

DesktopAudioCapture::~DesktopAudioCapture() = default;

void DesktopAudioCapture::attach(toolkit::BinaryMessenger *messenger) {
    events_->attach(messenger);
    methods_.attach(messenger);
    runner_.observeSleepWake();
}

}  // namespace host
