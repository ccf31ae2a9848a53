#pragma once

namespace zv::devices::testing {

/// Points the process's mock test data at a folder written once per process and kept until it
/// ends: white light 1024 x 1024 (grey 100 + ((x + y) & 31), first byte 7), autofocus 1936 x 1216,
/// the four fluorescence images 512 x 512, and three 1024 x 1024 holograms filled with 50 whose
/// first byte is their number (1 to 3).
void useCameraMockData();

} // namespace zv::devices::testing
