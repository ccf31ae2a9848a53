#pragma once

namespace zv::testsupport {

/// Event loops need an application object: the first caller creates one, kept for the process.
void ensureApplication();

} // namespace zv::testsupport
