#pragma once

// A binary diagnostic (an image) as text: the zlib stream of the bytes at the default level,
// Base64-encoded. Written into the given context, else into the global one; nothing when
// diagnostics are off.

#include <diagnostics/Diagnose.h>

#include <QByteArray>

#include <memory>
#include <string>

namespace zv::acquisition {

inline void addCompressedDiagnostic(const std::shared_ptr<diagnostics::Context>& context, const std::string& name,
                                    const QByteArray& bytes)
{
    const std::shared_ptr<diagnostics::Context> target = context ? context : diagnostics::globalContext();
    if (!target)
        return;
    // qCompress puts the uncompressed length (4 bytes, big-endian) in front of the zlib stream.
    const QByteArray zlib = qCompress(bytes).mid(4);
    target->addDiagnostic(__FILE__, __LINE__, name, zlib.toBase64().toStdString());
}

} // namespace zv::acquisition
