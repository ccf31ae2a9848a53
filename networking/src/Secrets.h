#pragma once

// The per-launch secret of the local API: drawn from the system's cryptographic source, compared
// without leaking through timing where its position a mismatch lies.

#include <QByteArray>

namespace zv::networking {

/// 32 random bytes as 64 lower-case hex digits.
QByteArray drawSecret();

/// Whether the two texts are equal, in a time that depends on their lengths only.
bool sameSecret(const QByteArray& given, const QByteArray& expected);

} // namespace zv::networking
