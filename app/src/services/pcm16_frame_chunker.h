#pragma once

#include <QByteArray>
#include <QList>

// Cuts a stream of 16-bit PCM blocks of any length into fixed frames for the
// speech service; frame boundaries do not depend on block boundaries.
class Pcm16FrameChunker {
public:
    static constexpr int kDefaultFrameBytes = 3200;

    explicit Pcm16FrameChunker(int frameBytes = kDefaultFrameBytes) : frameBytes(frameBytes) {}

    // The whole frames that bytes complete, oldest first (possibly none).
    QList<QByteArray> add(const QByteArray &bytes);
    void clear() { _pending.clear(); }
    const QByteArray &pending() const { return _pending; }

    const int frameBytes;

private:
    QByteArray _pending;
};
