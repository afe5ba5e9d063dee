#pragma once

#include <QByteArray>
#include <QString>

namespace server {

// Random identifiers and secrets from the operating system's secure source.
namespace secure_random {

// count characters of the base64url alphabet (A-Z, a-z, 0-9, '-', '_').
QString urlSafe(int count);
// A 256-bit secret, base64url without padding (43 characters).
QString token256();
// count characters of an alphabet without look-alike letters, for codes that
// people type.
QString readableCode(int count);

QByteArray sha256(const QString &text);
// The PKCE S256 challenge of a verifier: base64url(SHA-256(verifier)) without padding.
QString pkceChallenge(const QString &verifier);

}  // namespace secure_random

}  // namespace server
