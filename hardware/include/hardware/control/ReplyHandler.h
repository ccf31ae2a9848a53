#pragma once

// One kind of line the control unit sends unasked. The control unit's serial device anchors the
// pattern to the whole line and calls handle, on its worker thread, for a line no transaction
// claimed.

#include <regex>
#include <string>

namespace zv::devices {

class ReplyHandler
{
public:
    virtual ~ReplyHandler() = default;
    /// ECMAScript expression of the whole line, without anchors.
    virtual std::string pattern() = 0;
    virtual void handle(const std::smatch& match) = 0;
};

/// The mirror number of a "MEMS err" line's first group: 113..117 are the auxiliary mirrors 1..5,
/// 127 the main mirror (0). Anything else is logged and raises zv::RuntimeError
/// "Unknown MEMS id (<group>).".
int memsMirrorFromWireId(const std::string& group);

} // namespace zv::devices
