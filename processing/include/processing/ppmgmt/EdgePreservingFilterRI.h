#pragma once

// The edge-preserving filter of refractive-index volumes: the gradient norm of the middle slice (index slices / 2).

#include <processing/ppmgmt/EdgePreservingFilter.h>

namespace zv::postprocessing {

class EdgePreservingFilterRI : public EdgePreservingFilter
{
    Q_OBJECT

public:
    EdgePreservingFilterRI();
    ~EdgePreservingFilterRI() override;

private:
    void create_specific_connections() override;
    void compute_max_grad_norm(const boost::any& input) override;
};

} // namespace zv::postprocessing
