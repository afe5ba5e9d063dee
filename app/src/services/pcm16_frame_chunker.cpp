/*
 * Puts the kept remainder in front of each new block and cuts off whole frames: with 3200-byte
 * frames, 1000 pending and 6000 new bytes give two frames and leave 600 pending.
 */
#include "pcm16_frame_chunker.h"

QList<QByteArray> Pcm16FrameChunker::add(const QByteArray &bytes) {
    if (bytes.isEmpty()) return {};
    const QByteArray combined = _pending + bytes;
    const qsizetype whole = combined.size() / frameBytes;
    QList<QByteArray> frames;
    frames.reserve(whole);
    // Frames share combined's buffer; only the short remainder is copied.
    for (qsizetype i = 0; i < whole; ++i)
        frames.append(combined.sliced(i * frameBytes, frameBytes));
    _pending =
        QByteArray(combined.constData() + whole * frameBytes, combined.size() - whole * frameBytes);
    return frames;
}
