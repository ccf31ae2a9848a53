#pragma once

// Secrets of this library's local links: the page channel's run token and the viewer link's
// per-launch token.

#include <QString>

namespace zv::webpanel::detail {

/// 32 random bytes from the system's generator, as lower-case hex.
QString drawToken();

} // namespace zv::webpanel::detail
