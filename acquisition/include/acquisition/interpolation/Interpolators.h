#pragma once

// The focus of every well of a plate interpolated from the focus measured at a few control
// wells. The height and the laser-spot centre each get the model that suits how the control
// wells lie: a Lagrange polynomial along a row or column (or through one well), one along an
// oblique line, or a thin-plate spline over the plate. Inside the models heights are in
// micrometres. A well out of a model's reach gets the value 0 and is not covered by it.
//
// Built complete and never changed afterwards: several threads may read one interpolation.

#include <definitions/acquisition/FocusInfo.h>
#include <definitions/stage/WellAddress.h>

#include <Eigen/Dense>

#include <array>
#include <map>
#include <memory>

namespace zv {

class ThinPlateSpline2D;

/// One value per well.
class IInterpolator
{
public:
    virtual ~IInterpolator() = default;
    virtual double valueAt(const WellAddress& well) const = 0;
    /// Whether the well lies within the model's reach (its value then comes from the model).
    virtual bool covers(const WellAddress& well) const = 0;
};

/// A focus per well.
class IWellplateInterpolation
{
public:
    virtual ~IWellplateInterpolation() = default;
    /// Height in metres, and the spot centre when the control wells carry spot centres.
    virtual FocusInfo focusFor(const WellAddress& well) const = 0;
    /// The control map given to createInterpolator.
    virtual const std::map<WellAddress, FocusInfo>& controlPoints() const = 0;
    /// Whether the well lies within the reach of the height model: outside it, focusFor
    /// answers a height of 0 m, which is no focus.
    virtual bool covers(const WellAddress& well) const = 0;
};

/// zv::RuntimeError "Z interpolator must be defined" (logged) for an empty control map.
std::unique_ptr<IWellplateInterpolation> createInterpolator(const std::map<WellAddress, FocusInfo>& controlPoints);

/// The product of createInterpolator.
class FocusInfoInterpolator : public IWellplateInterpolation
{
public:
    /// The value maps (height in micrometres, spot x, spot y) are keyed by well; an empty map
    /// gives no model. zv::RuntimeError "Z interpolator must be defined" without a height model.
    FocusInfoInterpolator(const std::map<WellAddress, FocusInfo>& controlPoints,
                          const std::map<WellAddress, double>& zValues,
                          const std::map<WellAddress, double>& spotXValues,
                          const std::map<WellAddress, double>& spotYValues);
    ~FocusInfoInterpolator() override;

    FocusInfo focusFor(const WellAddress& well) const override;
    const std::map<WellAddress, FocusInfo>& controlPoints() const override;
    bool covers(const WellAddress& well) const override;

    /// The model chosen for a value map; empty for an empty map.
    static std::unique_ptr<IInterpolator> chooseModel(const std::map<WellAddress, double>& values);

private:
    std::map<WellAddress, FocusInfo> controlPoints_;
    std::unique_ptr<IInterpolator> zModel_;
    std::unique_ptr<IInterpolator> spotXModel_;
    std::unique_ptr<IInterpolator> spotYModel_;
};

/// The tensor-product Lagrange polynomial through the values, precomputed at every well of a
/// box; 0 outside the box.
class LagrangeModel : public IInterpolator
{
public:
    struct Box
    {
        int minX;
        int maxX;
        int minY;
        int maxY;
    };

    /// The values must lie inside the box. Failures of the polynomial (two values at one well)
    /// pass through.
    LagrangeModel(const std::map<WellAddress, double>& values, const Box& box);
    ~LagrangeModel() override;

    double valueAt(const WellAddress& well) const override;
    bool covers(const WellAddress& well) const override;

protected:
    bool coversCoordinates(int x, int y) const;
    double valueAtCoordinates(int x, int y) const;

private:
    Box box_;
    Eigen::MatrixXd values_;
};

/// A Lagrange polynomial over the columns (y) of wells on one oblique line, valid on that line
/// only; 0 off the line.
class ProjectedLagrangeModel : public LagrangeModel
{
public:
    /// At least two wells, the line through the first two in key order.
    explicit ProjectedLagrangeModel(const std::map<WellAddress, double>& values);
    ~ProjectedLagrangeModel() override;

    double valueAt(const WellAddress& well) const override;
    bool covers(const WellAddress& well) const override;

private:
    bool onLine(const WellAddress& well) const;

    std::unique_ptr<WellAddress> origin_;
    std::array<int, 2> direction_;
};

/// A thin-plate spline through the values at (2 x, 2 y); 0 outside the rectangle of the wells.
class ThinPlateModel : public IInterpolator
{
public:
    /// zv::RuntimeError "Not enough points for the Thin Plate interpolation model: <n>" (logged)
    /// for fewer than two wells.
    explicit ThinPlateModel(const std::map<WellAddress, double>& values);
    ~ThinPlateModel() override;

    double valueAt(const WellAddress& well) const override;
    bool covers(const WellAddress& well) const override;

private:
    std::unique_ptr<ThinPlateSpline2D> spline_;
};

} // namespace zv
