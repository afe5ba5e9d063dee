/*
 * Names the ways a capture start can fail and turns each into the text shown to the caller, taken
 * from the platform's own texts for the microphone and fixed here for the rest.
 */
#pragma once

#include "host/platform/platform_texts.h"

#include <QString>

namespace host {

// The plug-in's own start-up failures; description() is what the caller sees.
enum class CaptureError {
    noDisplay,
    microphoneUnavailable,
    audioFormatUnavailable,
    captureCancelled,
};

inline QString description(CaptureError error) {
    switch (error) {
        case CaptureError::noDisplay:
            return QStringLiteral("No display is available for system audio capture.");
        case CaptureError::microphoneUnavailable:
            return platformText(platformTexts.microphoneUnavailable);
        case CaptureError::audioFormatUnavailable:
            return QStringLiteral("The selected microphone format is not supported.");
        case CaptureError::captureCancelled:
            return QStringLiteral("Audio capture was stopped before startup completed.");
    }
    // Reached only by a value outside the enumerators; it yields a null string.
    return {};
}

}  // namespace host
