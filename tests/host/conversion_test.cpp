/*
 * Checks how captured audio becomes 16-bit mono samples at 16 kHz: the sample arithmetic in pcm16,
 * the level measure, the capacity and pass-through rules, and the streaming soxr converter. The
 * helpers samplesOf and bytesOf translate between byte arrays and sample values, so expectations
 * can be written as numbers. The tone test chains the pieces: it fills an input buffer, sizes the
 * output with outputFrameCapacity, converts, turns the result into bytes with pcm16 and measures
 * them with audioLevel. A converter carries filter state from one buffer to the next, so each
 * stream gets its own.
 */
#include "fake_capture_platform.h"

#include "host/capture/capture_run.h"
#include "host/capture/pcm16_conversion.h"
#include "host/platform/linux/soxr_audio_conversion.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace hosttest;
using host::CaptureRun;
namespace conversion = host::pcm16_conversion;

namespace {

// Reads the bytes in pairs, low byte first. The condition i + 1 < size leaves out a lone last byte
// instead of reading past the end.
std::vector<std::int16_t> samplesOf(const QByteArray &bytes) {
    std::vector<std::int16_t> out;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        // Each byte goes through unsigned char first, because a negative char would be
        // sign-extended and overwrite the other half. The bytes 0x00 0x80 join to 0x8000, which is
        // -32768.
        out.push_back(static_cast<std::int16_t>(
            static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[i]) |
                                       (static_cast<unsigned char>(bytes[i + 1]) << 8))));
    }
    return out;
}

// The inverse of samplesOf. Shifting the unsigned value keeps the sign bit out of the arithmetic:
// -32768 is 0x8000 and is stored as 0x00, then 0x80.
QByteArray bytesOf(const std::vector<std::int16_t> &samples) {
    QByteArray bytes;
    for (std::int16_t s : samples) {
        bytes.append(static_cast<char>(static_cast<std::uint16_t>(s) & 0xff));
        bytes.append(static_cast<char>(static_cast<std::uint16_t>(s) >> 8));
    }
    return bytes;
}

}  // namespace

// Samples are scaled by 32767 and cut towards zero: 0.5 gives 16383.5 and becomes 16383, while
// -0.00002 gives about -0.66 and becomes 0. Clamping is symmetric, so negative infinity ends at
// -32767 and not at -32768. NaN must have a defined result too, here the upper limit.
TEST(Pcm16, FloatSamplesScaleClampAndTruncate) {
    const AudioFormat mono{CommonFormat::Float32, 16000.0, 1, true};
    PcmBuffer buffer = *PcmBuffer::create(mono, 8);
    const float input[] = {1.5f, -1.5f, 0.5f, -0.00002f, 1.0f, -1.0f, NAN, -INFINITY};
    std::copy(std::begin(input), std::end(input), buffer.floatChannelData());
    buffer.setFrameLength(8);
    const auto bytes = conversion::pcm16(buffer);
    ASSERT_TRUE(bytes);
    EXPECT_EQ(samplesOf(*bytes),
              (std::vector<std::int16_t>{32767, -32767, 16383, 0, 32767, -32767, 32767, -32767}));
}

TEST(Pcm16, IntegerSamplesPassAsTheyAreAndOnlyTheFirstChannelIsRead) {
    const AudioFormat stereo{CommonFormat::Int16, 16000.0, 2, true};
    PcmBuffer buffer = *PcmBuffer::create(stereo, 3);
    // Three frames of two channels; the first channel is -32768, 7, 32767. Integer samples are not
    // clamped to -32767 as floats are.
    const std::int16_t interleaved[] = {-32768, 1, 7, 2, 32767, 3};
    std::copy(std::begin(interleaved), std::end(interleaved), buffer.int16ChannelData());
    buffer.setFrameLength(3);
    EXPECT_EQ(samplesOf(*conversion::pcm16(buffer)), (std::vector<std::int16_t>{-32768, 7, 32767}));

    EXPECT_FALSE(conversion::pcm16(*PcmBuffer::create({CommonFormat::Int32, 16000.0, 1, true}, 4)))
        << "other encodings give nothing";
    const auto empty = conversion::pcm16(*PcmBuffer::create(stereo, 0));
    ASSERT_TRUE(empty) << "empty, not nothing";
    EXPECT_EQ(empty->size(), 0);
}

TEST(AudioLevel, RootMeanSquareOfTheChunk) {
    EXPECT_EQ(conversion::audioLevel(QByteArray()), 0.0);
    EXPECT_EQ(conversion::audioLevel(QByteArray(1, '\x7f')), 0.0) << "a lone odd byte";
    EXPECT_EQ(conversion::audioLevel(bytesOf(std::vector<std::int16_t>(100, 0))), 0.0);
    // 16383 is just under half of full scale, about 0.49998, so the tolerance of 1e-4 is needed.
    EXPECT_NEAR(conversion::audioLevel(bytesOf(std::vector<std::int16_t>(100, 16383))), 0.5, 1e-4);
    EXPECT_EQ(conversion::audioLevel(bytesOf(std::vector<std::int16_t>(10, -32768))), 1.0)
        << "capped at 1";
    QByteArray withTrailingByte = bytesOf({16383, 16383});
    withTrailingByte.append('\x7f');
    EXPECT_NEAR(conversion::audioLevel(withTrailingByte), 0.5, 1e-4);
    // The detection threshold is strict: a chunk right at 0.002 does not count.
    const double quiet = conversion::audioLevel(bytesOf(std::vector<std::int16_t>(50, 66)));
    // 66 / 32768 is about 0.00201 and lies above the threshold; 65 / 32768 is about 0.00198 and
    // does not.
    EXPECT_GT(quiet, CaptureRun::kDetectionThreshold);
    EXPECT_LE(conversion::audioLevel(bytesOf(std::vector<std::int16_t>(50, 65))),
              CaptureRun::kDetectionThreshold);
}

TEST(Conversion, OutputCapacitiesAndPassThroughRule) {
    // The capacity is the frame count scaled to 16 kHz, rounded down, plus 2 spare frames: 960 / 3
    // = 320 gives 322, and 2048 / 3 = 682.67 gives 684.
    EXPECT_EQ(conversion::outputFrameCapacity(960, 48000.0), 322);
    EXPECT_EQ(conversion::outputFrameCapacity(2048, 48000.0), 684);
    EXPECT_EQ(conversion::outputFrameCapacity(4410, 44100.0), 1602);
    EXPECT_EQ(conversion::outputFrameCapacity(10, 0.0), 160002) << "rate floored at 1";

    struct Case {
        AudioFormat format;
        bool passes;
    };
    // The rate may be off by a fraction, as 16000.4 and 15999.6 pass but 16001 does not. The
    // interleaved flag has no effect on a single channel, so it may be false.
    for (const Case &c : {Case{{CommonFormat::Float32, 16000.0, 1, true}, true},
                          Case{{CommonFormat::Float32, 16000.4, 1, true}, true},
                          Case{{CommonFormat::Int16, 15999.6, 1, false}, true},
                          Case{{CommonFormat::Float32, 16001.0, 1, true}, false},
                          Case{{CommonFormat::Float32, 16000.0, 2, true}, false},
                          Case{{CommonFormat::Float64, 16000.0, 1, true}, false},
                          Case{{CommonFormat::Int32, 16000.0, 1, true}, false}}) {
        EXPECT_EQ(conversion::isPassThroughFormat(c.format), c.passes)
            << c.format.sampleRate << " Hz, " << c.format.channelCount << " ch, format "
            << static_cast<int>(c.format.commonFormat);
    }
    // Every field of a format counts when the converter is chosen again.
    const AudioFormat a{CommonFormat::Float32, 48000.0, 2, true};
    EXPECT_EQ(a, (AudioFormat{CommonFormat::Float32, 48000.0, 2, true}));
    EXPECT_NE(a, (AudioFormat{CommonFormat::Float32, 48000.0, 2, false}));
    EXPECT_NE(a, (AudioFormat{CommonFormat::Float32, 48000.5, 2, true}));
    EXPECT_NE(a, (AudioFormat{CommonFormat::Int16, 48000.0, 2, true}));
    EXPECT_NE(a, (AudioFormat{CommonFormat::Float32, 48000.0, 1, true}));
}

// The streaming resampler keeps its state: consecutive buffers yield about the
// expected number of samples each, and a steady tone keeps its level.
TEST(Conversion, SoxrConvertsStreamsToSixteenKilohertzMono) {
    host::SoxrAudioConversion conversion;
    struct Case {
        AudioFormat from;
        int frames;
        int expected;
    };
    for (const Case &c : {Case{{CommonFormat::Float32, 48000.0, 2, true}, 960, 320},
                          Case{{CommonFormat::Float32, 48000.0, 1, true}, 2048, 682},
                          Case{{CommonFormat::Int16, 44100.0, 2, true}, 4410, 1600},
                          Case{{CommonFormat::Float64, 48000.0, 2, false}, 960, 320}}) {
        SCOPED_TRACE(c.from.sampleRate);
        auto converter = conversion.makeConverter(c.from, AudioFormat::target());
        ASSERT_TRUE(converter);
        int total = 0;
        double lastLevel = 0.0;
        QByteArray steady;
        const int buffers = 50;
        for (int b = 0; b < buffers; ++b) {
            PcmBuffer input = *PcmBuffer::create(c.from, c.frames);
            // A 440 Hz tone at amplitude 0.5 on every channel.
            for (int ch = 0; ch < c.from.channelCount; ++ch) {
                for (int i = 0; i < c.frames; ++i) {
                    // The time runs on from the buffers before, so the tone has no phase jump at a
                    // buffer edge. A jump would add clicks and disturb the measured level.
                    const double t = (b * c.frames + i) / c.from.sampleRate;
                    const double v = 0.5 * std::sin(2 * M_PI * 440.0 * t);
                    // Interleaved samples lie frame by frame, planar ones channel by channel.
                    // Frame 5 of channel 1 is at 5 * 2 + 1 = 11 in interleaved stereo, and at 960
                    // + 5 = 965 in planar buffers of 960 frames.
                    const std::size_t at =
                        c.from.interleaved ? static_cast<std::size_t>(i) * c.from.channelCount + ch
                                           : static_cast<std::size_t>(ch) * c.frames + i;
                    switch (c.from.commonFormat) {
                        case CommonFormat::Float32:
                            reinterpret_cast<float *>(input.data())[at] = static_cast<float>(v);
                            break;
                        case CommonFormat::Float64:
                            reinterpret_cast<double *>(input.data())[at] = v;
                            break;
                        case CommonFormat::Int16:
                            reinterpret_cast<std::int16_t *>(input.data())[at] =
                                static_cast<std::int16_t>(v * 32767);
                            break;
                        default:
                            break;
                    }
                }
            }
            // The size given to create is only the capacity; the converter learns from the frame
            // length how many frames are valid.
            input.setFrameLength(c.frames);
            PcmBuffer output =
                *PcmBuffer::create(AudioFormat::target(),
                                   conversion::outputFrameCapacity(c.frames, c.from.sampleRate));
            ASSERT_FALSE(converter->convert(input, output));
            total += output.frameLength();
            EXPECT_LE(output.frameLength(), output.frameCapacity());
            // The first ten buffers are left out of the level, since the filter is still filling
            // and its start would pull the average down.
            if (b >= 10) steady.append(*conversion::pcm16(output));
        }
        // soxr releases its output in blocks, so single buffers vary around the
        // expected count; over the stream only the filter delay (< 50 ms) is held back.
        EXPECT_LE(total, c.expected * buffers);
        // 800 samples are 50 ms at 16 kHz. The upper bound relies on the delay as well: 50 buffers
        // of 2048 frames make 34133 samples in exact arithmetic, while 682 * 50 allows 34100.
        EXPECT_GE(total, c.expected * buffers - 800);
        lastLevel = conversion::audioLevel(steady);
        // A sine of amplitude 0.5 has a root mean square of about 0.354. Both channels carry the
        // same tone, so a mix that added them without halving would show up as about 0.707.
        EXPECT_NEAR(lastLevel, 0.5 / std::sqrt(2.0), 0.01);
    }
}

TEST(Conversion, SilenceStaysDigitalSilence) {
    host::SoxrAudioConversion conversion;
    const AudioFormat from{CommonFormat::Float32, 48000.0, 2, true};
    auto converter = conversion.makeConverter(from, AudioFormat::target());
    for (int b = 0; b < 5; ++b) {
        PcmBuffer output = *PcmBuffer::create(AudioFormat::target(), 322);
        ASSERT_FALSE(converter->convert(floatBuffer(from, 960, 0.0f), output));
        // The comparison is exact, so even one sample of rounding or dither noise would fail it. A
        // buffer whose output is still held back is empty and also has level 0.
        EXPECT_EQ(conversion::audioLevel(*conversion::pcm16(output)), 0.0);
    }
}
