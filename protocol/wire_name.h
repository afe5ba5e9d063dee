#pragma once

#include <QString>

namespace protocol {

// A name of the protocol headers as the channels carry it. The names are
// ASCII constants, so Latin-1 decoding is exact.
inline QString name(const char *text) {
    return QString::fromLatin1(text);
}

}  // namespace protocol
