#pragma once

#include "definitions/ZvModel.h"
#include "definitions/acquisition/ParametrizedArea.h"
#include "definitions/stage/WellPlate.h"

#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>

#include <memory>
#include <string>
#include <vector>

namespace zv::stage {

/// What one microscope model can do with one plate model: rows and columns it cannot reach, the
/// side of the largest square grid scan and the largest focus step.
class WellplateFeatures : public GroupProperty
{
public:
    using IndexList = ListProperty<NumericProperty<int>>;

    /// Missing lists read empty, missing numbers as 1.
    explicit WellplateFeatures(const GroupProperty& group);
    WellplateFeatures(const WellplateFeatures& other);
    WellplateFeatures(WellplateFeatures&& other);
    WellplateFeatures& operator=(const WellplateFeatures& other);
    WellplateFeatures& operator=(WellplateFeatures&& other);
    ~WellplateFeatures() override;

    IndexList& disabledRows();
    const IndexList& disabledRows() const;
    IndexList& disabledColumns();
    const IndexList& disabledColumns() const;
    NumericProperty<int>& maxGridscan();
    const NumericProperty<int>& maxGridscan() const;
    NumericProperty<int>& maxFocusStep();
    const NumericProperty<int>& maxFocusStep() const;

    std::shared_ptr<Property> clone() const override;

    /// The built-in record of the pair. The plate's UUID must parse (std::runtime_error
    /// otherwise); zv::RuntimeError "No known features for combination device: ..." for a pair
    /// without one.
    static const WellplateFeatures& load(const WellPlate& plate, ZvModel model);
    /// Nothing disabled, no grid scan, focus step 1.
    static const WellplateFeatures& placeHolder();

    /// False, with one error logged, for the first area with too many grid points or whose
    /// pattern reaches a disabled row or column.
    bool validateSettings(const acquisition::ParametrizedAreaList& areas) const;

private:
    WellplateFeatures(const std::vector<int>& disabledRows, const std::vector<int>& disabledColumns, int maxGridscan,
                      int maxFocusStep);
};

} // namespace zv::stage
