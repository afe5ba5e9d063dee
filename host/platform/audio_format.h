#pragma once

#include <QString>

namespace host {

// Sample encodings the capture paths deal with; the numbers are the ones the
// format diagnostic reports.
enum class CommonFormat : int {
    Other = 0,
    Float32 = 1,
    Float64 = 2,
    Int16 = 3,
    Int32 = 4,
};

struct AudioFormat {
    CommonFormat commonFormat = CommonFormat::Other;
    double sampleRate = 0.0;
    int channelCount = 0;
    bool interleaved = true;

    // Bytes of one sample of one channel; 0 for an unknown encoding.
    int bytesPerSample() const;
    bool operator==(const AudioFormat &) const = default;

    // Signed 16-bit, 16 kHz, mono, interleaved: the format of every chunk sent
    // to the application.
    static AudioFormat target();
};

}  // namespace host
