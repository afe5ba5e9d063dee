// Messages of the speech-recognition socket; the first byte chooses whether
// the rest arrives as a text or a binary message.
#include "src/services/app_error.h"
#include "src/services/speech_recognition_event.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const bool binary = (data[0] & 1) != 0;
    const auto message = QByteArray::fromRawData(reinterpret_cast<const char *>(data + 1),
                                                 static_cast<qsizetype>(size - 1));
    try {
        const auto event = SpeechRecognitionEvent::fromMessage(message, binary);
        if (event) (void)event->transcript.trimmed();
    } catch (const AppError &) {
    }
    return 0;
}
