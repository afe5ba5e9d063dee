#pragma once

#include "protocol/wire_name.h"

#include "toolkit/value.h"

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <optional>

// The desktop audio channels between the host and the application library.
// Every name that crosses them is defined here once; the wire format is the
// channel codec's, and the maps below keep the key order both peers log.
namespace protocol::desktop_audio {

// Channel names.
inline constexpr char kMethodChannel[] = "velquor/desktop_audio";
inline constexpr char kEventChannel[] = "velquor/desktop_audio/events";

// Methods the host answers.
namespace method {
inline constexpr char kCheckPermissions[] = "checkPermissions";
inline constexpr char kRequestPermissions[] = "requestPermissions";
inline constexpr char kOpenPermissionSettings[] = "openPermissionSettings";
inline constexpr char kOpenExternalUrl[] = "openExternalUrl";
inline constexpr char kListAudioSources[] = "listAudioSources";
inline constexpr char kStart[] = "start";
inline constexpr char kStop[] = "stop";
inline constexpr char kShowOverlay[] = "showOverlay";
inline constexpr char kHideOverlay[] = "hideOverlay";
inline constexpr char kSetClickThrough[] = "setClickThrough";
inline constexpr char kResizeOverlay[] = "resizeOverlay";
// A bare bool: true lets the overlay take the keyboard (its field was
// clicked), false gives the keyboard back to the window that had it.
inline constexpr char kSetOverlayKeyboardFocus[] = "setOverlayKeyboardFocus";
}  // namespace method

// Error codes of the host's replies.
namespace error {
inline constexpr char kSettingsUrlFailed[] = "SETTINGS_URL_FAILED";
inline constexpr char kSettingsOpenFailed[] = "SETTINGS_OPEN_FAILED";
inline constexpr char kInvalidExternalUrl[] = "INVALID_EXTERNAL_URL";
inline constexpr char kMicrophoneStartFailed[] = "MICROPHONE_START_FAILED";
inline constexpr char kSystemAudioStartFailed[] = "SYSTEM_AUDIO_START_FAILED";
inline constexpr char kCaptureCancelled[] = "CAPTURE_CANCELLED";
inline constexpr char kInvalidResize[] = "INVALID_RESIZE";
}  // namespace error

// Keys of the argument, reply and event maps.
namespace key {
inline constexpr char kType[] = "type";
inline constexpr char kMessage[] = "message";
inline constexpr char kChannel[] = "channel";
inline constexpr char kData[] = "data";
inline constexpr char kValue[] = "value";
inline constexpr char kAction[] = "action";
inline constexpr char kName[] = "name";
inline constexpr char kBundleIdentifier[] = "bundleIdentifier";
inline constexpr char kBundlePath[] = "bundlePath";
inline constexpr char kMicrophone[] = "microphone";
inline constexpr char kScreenAudio[] = "screenAudio";
inline constexpr char kMicrophoneAuthorization[] = "microphoneAuthorization";
inline constexpr char kScreenCapturePreflight[] = "screenCapturePreflight";
inline constexpr char kDx[] = "dx";
inline constexpr char kDy[] = "dy";
}  // namespace key

using protocol::name;

// The "type" of an event map.
enum class EventKind { status, error, level, audio, diagnostic, overlayAction };

inline const char *eventKindName(EventKind kind) {
    switch (kind) {
        case EventKind::status:
            return "status";
        case EventKind::error:
            return "error";
        case EventKind::level:
            return "level";
        case EventKind::audio:
            return "audio";
        case EventKind::diagnostic:
            return "diagnostic";
        case EventKind::overlayAction:
            return "overlayAction";
    }
    return "";
}

// The kind an event names, or none for a map without a known "type"; the
// application treats those as audio pieces, as it always has.
inline std::optional<EventKind> eventKind(const toolkit::ValueMap &event) {
    const toolkit::Value &type = event.value(name(key::kType));
    if (type.isNull()) return std::nullopt;
    const QString text = type.describe();
    for (const EventKind kind :
         {EventKind::status, EventKind::error, EventKind::level, EventKind::audio,
          EventKind::diagnostic, EventKind::overlayAction}) {
        if (text == QLatin1String(eventKindName(kind))) return kind;
    }
    return std::nullopt;
}

// The two audio channels: the meeting's (the interviewer) and the microphone's
// (the candidate).
enum class AudioChannel { interviewer, candidate };

inline QString audioChannelName(AudioChannel channel) {
    return channel == AudioChannel::interviewer ? QStringLiteral("interviewer")
                                                : QStringLiteral("candidate");
}

inline std::optional<AudioChannel> audioChannel(const toolkit::Value &value) {
    if (value == toolkit::Value("interviewer")) return AudioChannel::interviewer;
    if (value == toolkit::Value("candidate")) return AudioChannel::candidate;
    return std::nullopt;
}

// The overlay's own controls tell the application what the user chose.
namespace overlay_action {
inline constexpr char kEnableControls[] = "enableControls";
inline constexpr char kEndSession[] = "endSession";
inline constexpr char kClickThroughEnabled[] = "clickThroughEnabled";
// Super+Shift+A: answer the interviewer's latest turn now.
inline constexpr char kAnswerNow[] = "answerNow";
}  // namespace overlay_action

// ---- Events ----

inline toolkit::ValueMap messageEvent(EventKind kind, const QString &message) {
    return toolkit::ValueMap{{name(key::kType), eventKindName(kind)},
                             {name(key::kMessage), message}};
}

inline toolkit::ValueMap statusEvent(const QString &message) {
    return messageEvent(EventKind::status, message);
}

inline toolkit::ValueMap errorEvent(const QString &message) {
    return messageEvent(EventKind::error, message);
}

inline toolkit::ValueMap levelEvent(AudioChannel channel, double level) {
    return toolkit::ValueMap{{name(key::kType), eventKindName(EventKind::level)},
                             {name(key::kChannel), audioChannelName(channel)},
                             {name(key::kValue), level}};
}

inline toolkit::ValueMap audioEvent(AudioChannel channel, const QByteArray &pcm16) {
    return toolkit::ValueMap{{name(key::kType), eventKindName(EventKind::audio)},
                             {name(key::kChannel), audioChannelName(channel)},
                             {name(key::kData), pcm16}};
}

// "type" first, then entries in their order.
inline toolkit::ValueMap diagnosticEvent(const toolkit::ValueMap &entries) {
    toolkit::ValueMap event{{name(key::kType), eventKindName(EventKind::diagnostic)}};
    for (const auto &[entryKey, value] : entries) event.insert(entryKey, value);
    return event;
}

inline toolkit::ValueMap overlayActionEvent(const QString &action) {
    return toolkit::ValueMap{{name(key::kType), eventKindName(EventKind::overlayAction)},
                             {name(key::kAction), action}};
}

// ---- Method arguments and replies ----

// start: the meeting application to capture, or every application.
struct StartArguments {
    std::optional<QString> bundleIdentifier;

    toolkit::Value encode() const {
        toolkit::ValueMap arguments;
        if (bundleIdentifier && !bundleIdentifier->isEmpty()) {
            arguments.insert(name(key::kBundleIdentifier), *bundleIdentifier);
        }
        return toolkit::Value(std::move(arguments));
    }

    // An empty or missing identifier asks for every application.
    static StartArguments decode(const toolkit::Value &arguments) {
        const toolkit::Value &identifier = arguments[name(key::kBundleIdentifier)];
        if (identifier.isString() && !identifier.toString().isEmpty()) {
            return StartArguments{identifier.toString()};
        }
        return StartArguments{};
    }
};

// openPermissionSettings: which pane, as a bare string.
enum class PermissionKind { microphone, screenAudio };

inline toolkit::Value encodePermissionKind(PermissionKind kind) {
    return toolkit::Value(kind == PermissionKind::microphone ? name(key::kMicrophone)
                                                             : name(key::kScreenAudio));
}

// Anything but "microphone" opens the screen-audio pane; the error reply
// carries the text as given.
inline QString permissionKindText(const toolkit::Value &argument) {
    return argument.isString() ? argument.toString() : name(key::kScreenAudio);
}

inline PermissionKind decodePermissionKind(const toolkit::Value &argument) {
    return permissionKindText(argument) == QLatin1String(key::kMicrophone)
               ? PermissionKind::microphone
               : PermissionKind::screenAudio;
}

// checkPermissions and requestPermissions reply with this map.
struct PermissionReport {
    bool microphone = false;
    bool screenAudio = false;
    QString microphoneAuthorization;
    bool screenCapturePreflight = false;
    QString bundleIdentifier;
    QString bundlePath;

    toolkit::ValueMap encode() const {
        return toolkit::ValueMap{
            {name(key::kMicrophone), microphone},
            {name(key::kScreenAudio), screenAudio},
            {name(key::kMicrophoneAuthorization), microphoneAuthorization},
            {name(key::kScreenCapturePreflight), screenCapturePreflight},
            {name(key::kBundleIdentifier), bundleIdentifier},
            {name(key::kBundlePath), bundlePath},
        };
    }
};

// listAudioSources replies with a list of these maps.
struct AudioSourceEntry {
    QString name;
    QString bundleIdentifier;

    toolkit::ValueMap encode() const {
        return toolkit::ValueMap{{desktop_audio::name(key::kName), name},
                                 {desktop_audio::name(key::kBundleIdentifier), bundleIdentifier}};
    }
};

// resizeOverlay: the pointer's movement since the last call.
struct ResizeArguments {
    double dx = 0;
    double dy = 0;

    toolkit::Value encode() const {
        return toolkit::Value(toolkit::ValueMap{{name(key::kDx), dx}, {name(key::kDy), dy}});
    }

    // None unless both are numbers.
    static std::optional<ResizeArguments> decode(const toolkit::Value &arguments) {
        if (!arguments.isMap()) return std::nullopt;
        const toolkit::Value &x = arguments[name(key::kDx)];
        const toolkit::Value &y = arguments[name(key::kDy)];
        if (!x.isNumber() || !y.isNumber()) return std::nullopt;
        return ResizeArguments{x.toDouble(), y.toDouble()};
    }
};

}  // namespace protocol::desktop_audio
