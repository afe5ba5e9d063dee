#include "pcm16_conversion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace host::pcm16_conversion {

namespace {
constexpr double kFloatScale = 32767.0;
}  // namespace

std::optional<QByteArray> pcm16(const PcmBuffer &buffer) {
    const int frames = buffer.frameLength();
    const int stride = buffer.channelStride();
    QByteArray bytes(static_cast<qsizetype>(frames) * 2, Qt::Uninitialized);
    auto *out = reinterpret_cast<unsigned char *>(bytes.data());
    const auto put = [&](int index, std::int16_t sample) {
        const auto value = static_cast<std::uint16_t>(sample);
        out[2 * index] = static_cast<unsigned char>(value & 0xff);
        out[2 * index + 1] = static_cast<unsigned char>(value >> 8);
    };
    if (buffer.format().commonFormat == CommonFormat::Int16) {
        const std::int16_t *samples = buffer.int16ChannelData();
        for (int i = 0; i < frames; ++i) put(i, samples[static_cast<std::size_t>(i) * stride]);
        return bytes;
    }
    if (buffer.format().commonFormat == CommonFormat::Float32) {
        const float *samples = buffer.floatChannelData();
        for (int i = 0; i < frames; ++i) {
            const float x = samples[static_cast<std::size_t>(i) * stride];
            const double y = (x >= 1.0f || std::isnan(x)) ? kFloatScale
                                                          : std::max<double>(x, -1.0) * kFloatScale;
            put(i, static_cast<std::int16_t>(y));  // truncation toward zero
        }
        return bytes;
    }
    return std::nullopt;
}

double audioLevel(const QByteArray &bytes) {
    const qsizetype n = bytes.size() / 2;
    if (n == 0) return 0.0;
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    double sum = 0.0;
    for (qsizetype i = 0; i < n; ++i) {
        const auto sample = static_cast<std::int16_t>(
            static_cast<std::uint16_t>(data[2 * i] | (data[2 * i + 1] << 8)));
        const double normalised = sample / kFloatScale;
        sum += normalised * normalised;
    }
    return std::min(1.0, std::sqrt(sum / static_cast<double>(n)));
}

int outputFrameCapacity(int frames, double sampleRate) {
    return static_cast<int>(std::floor(frames * 16000.0 / std::max(1.0, sampleRate))) + 2;
}

bool isPassThroughFormat(const AudioFormat &format) {
    return std::abs(format.sampleRate - 16000.0) < 0.5 && format.channelCount == 1 &&
           (format.commonFormat == CommonFormat::Int16 ||
            format.commonFormat == CommonFormat::Float32);
}

}  // namespace host::pcm16_conversion
