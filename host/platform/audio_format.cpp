/*
 * Maps each sample encoding to its width in bytes and builds one fixed format, which at 2 bytes a
 * sample carries 32000 bytes a second.
 */
#include "audio_format.h"

namespace host {

int AudioFormat::bytesPerSample() const {
    switch (commonFormat) {
        case CommonFormat::Float32: return 4;
        case CommonFormat::Float64: return 8;
        case CommonFormat::Int16: return 2;
        case CommonFormat::Int32: return 4;
        case CommonFormat::Other: break;
    }
    return 0;
}

AudioFormat AudioFormat::target() {
    return AudioFormat{CommonFormat::Int16, 16000.0, 1, true};
}

}  // namespace host
