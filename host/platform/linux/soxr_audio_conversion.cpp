/*
 * Turns PCM buffers of various sample types, rates and channel counts into mono 16-bit or float
 * audio at another rate. makeConverter returns null for formats it can't handle, and otherwise
 * gives a new soxr resampler to a converter that owns it. Each convert call mixes its input down
 * to mono floats and feeds them to that resampler. Because the resampler and the scratch vector
 * keep state between calls, a converter serves one continuous stream, with buffers in order and
 * one call at a time.
 */
#include "soxr_audio_conversion.h"

#include <soxr.h>

#include <cstring>
#include <vector>

namespace host {

namespace {

class SoxrAudioConverter : public AudioConverter {
public:
    // Takes ownership of resampler, which must expect mono float input and produce the rate and
    // sample type of the output format.
    SoxrAudioConverter(const AudioFormat &from, const AudioFormat &to, soxr_t resampler)
        : from_(from), to_(to), resampler_(resampler) {}
    ~SoxrAudioConverter() override { soxr_delete(resampler_); }

    const AudioFormat &inputFormat() const override { return from_; }
    const AudioFormat &outputFormat() const override { return to_; }

    std::optional<QString> convert(const PcmBuffer &input, PcmBuffer &output) override {
        // The resampler was set up for exactly these formats. A mismatch returns before the output
        // or the resampler's state is touched.
        if (!(input.format() == from_) || !(output.format() == to_)) {
            return QStringLiteral("The buffer format does not match the converter.");
        }
        const std::size_t frames = static_cast<std::size_t>(input.frameLength());
        mixDown(input, frames);
        std::size_t consumed = 0;
        std::size_t produced = 0;
        const soxr_error_t error =
            soxr_process(resampler_, mono_.data(), frames, &consumed, output.data(),
                         static_cast<std::size_t>(output.frameCapacity()), &produced);
        if (error) return QString::fromUtf8(error);
        // soxr releases output in blocks; ask again with no new input so that
        // everything the input made ready leaves now, not with the next buffer.
        const std::size_t capacity = static_cast<std::size_t>(output.frameCapacity());
        // The output is mono, so one sample is one frame: with Int16, 160 frames already produced
        // put the next write at byte 320.
        const std::size_t frameBytes = static_cast<std::size_t>(to_.bytesPerSample());
        while (produced < capacity) {
            std::size_t more = 0;
            // soxr reads a null input pointer as the end of the stream, so the scratch buffer is
            // passed with a length of zero.
            const soxr_error_t drainError =
                soxr_process(resampler_, mono_.data(), 0, &consumed, output.data() + produced * frameBytes,
                             capacity - produced, &more);
            if (drainError) return QString::fromUtf8(drainError);
            if (more == 0) break;
            produced += more;
        }
        // Zero frames is a valid result, as soxr may hold back early input until its filter has
        // enough.
        output.setFrameLength(static_cast<int>(produced));
        return std::nullopt;
    }

private:
    template <typename Sample>
    void mixTyped(const PcmBuffer &input, std::size_t frames, double scale) {
        const auto *samples = reinterpret_cast<const Sample *>(input.data());
        const std::size_t channels = static_cast<std::size_t>(from_.channelCount);
        // Scaling and averaging in one factor: Int16 stereo samples 16384 and 8192 sum to 24576,
        // and times 1/65536 that gives 0.375.
        const double gain = scale / static_cast<double>(channels);
        if (channels == 1) {
            for (std::size_t i = 0; i < frames; ++i) mono_[i] = static_cast<float>(samples[i] * scale);
            return;
        }
        const std::size_t frameStep = from_.interleaved ? channels : 1;
        // Planar channels lie a full frameCapacity apart, however few frames are filled. With
        // capacity 480, frame 2 of channel 1 is at index 482; interleaved stereo has it at 5.
        const std::size_t channelStep =
            from_.interleaved ? 1 : static_cast<std::size_t>(input.frameCapacity());
        for (std::size_t i = 0; i < frames; ++i) {
            // Summing in double keeps loud Int32 channels from overflowing.
            double sum = 0.0;
            for (std::size_t c = 0; c < channels; ++c) sum += samples[i * frameStep + c * channelStep];
            mono_[i] = static_cast<float>(sum * gain);
        }
    }

    void mixDown(const PcmBuffer &input, std::size_t frames) {
        mono_.resize(frames);
        switch (from_.commonFormat) {
            case CommonFormat::Float32: mixTyped<float>(input, frames, 1.0); break;
            case CommonFormat::Float64: mixTyped<double>(input, frames, 1.0); break;
            case CommonFormat::Int16: mixTyped<std::int16_t>(input, frames, 1.0 / 32768.0); break;
            case CommonFormat::Int32: mixTyped<std::int32_t>(input, frames, 1.0 / 2147483648.0); break;
            // Samples of unknown type become silence of the same length, which keeps the stream's
            // timing.
            case CommonFormat::Other: std::fill(mono_.begin(), mono_.end(), 0.0f); break;
        }
    }

    AudioFormat from_;
    AudioFormat to_;
    soxr_t resampler_;
    std::vector<float> mono_;
};

}  // namespace

std::unique_ptr<AudioConverter> SoxrAudioConversion::makeConverter(const AudioFormat &from,
                                                                   const AudioFormat &to) {
    // The negated comparison also rejects a NaN rate.
    if (from.bytesPerSample() == 0 || from.channelCount <= 0 || !(from.sampleRate > 0)) return {};
    if (to.channelCount != 1 || !(to.sampleRate > 0)) return {};
    soxr_datatype_t outputType;
    switch (to.commonFormat) {
        case CommonFormat::Int16: outputType = SOXR_INT16_I; break;
        case CommonFormat::Float32: outputType = SOXR_FLOAT32_I; break;
        default: return {};
    }
    // Plain rounding: dither would turn digital silence into noise, and the
    // detection threshold must see silence as zero.
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, outputType);
    soxr_io_spec_t ioSpec = io;
    ioSpec.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // The state queue is the only caller; extra worker threads would compete
    // with the capture threads for the same cores.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_t resampler =
        soxr_create(from.sampleRate, to.sampleRate, 1, &error, &ioSpec, &quality, &runtime);
    if (error || !resampler) {
        if (resampler) soxr_delete(resampler);
        return {};
    }
    return std::make_unique<SoxrAudioConverter>(from, to, resampler);
}

}  // namespace host
