#pragma once

// The library's factory functions.

#include <data_ops/ISequentializer.h>

#include <memory>

namespace zv::data_ops {

/// A TIFF Sequentializer with that single-file mode and BigTIFF off.
std::unique_ptr<ISequentializer> createSequentializer(bool singleFile);

} // namespace zv::data_ops
