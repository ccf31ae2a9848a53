#include "Gpu.h"

#include <cuda/Cuda.h>

namespace zv::testsupport {

void defineGpu(pybind11::module_& module)
{
    module.def("cuda_init", &zv::Cuda::init);
    module.def("cuda_device", &zv::Cuda::device);
}

} // namespace zv::testsupport
