#pragma once

// The edge-preserving filter of 8-bit fluorescence images: the gradient norm of the whole image.

#include <processing/ppmgmt/EdgePreservingFilter.h>

namespace zv::postprocessing {

class EdgePreservingFilterFluo : public EdgePreservingFilter
{
    Q_OBJECT

public:
    EdgePreservingFilterFluo();
    ~EdgePreservingFilterFluo() override;

private:
    void create_specific_connections() override;
    void compute_max_grad_norm(const boost::any& input) override;
};

} // namespace zv::postprocessing
