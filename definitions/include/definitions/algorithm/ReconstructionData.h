#pragma once

#include "definitions/BandPass1024.h"

#include <properties/GroupProperty.h>
#include <properties/NumericProperty.h>
#include <properties/RIType.h>
#include <properties/SimpleProperty.h>
#include <properties/composite_types/Dim2DProperty.h>
#include <properties/composite_types/Size2DProperty.h>

#include <memory>
#include <string>

namespace zv {

/// The hologram input of a refractive-index reconstruction. Children, in order:
/// "hologram_dimensions", "fourier_filter", "fourier_filter_apodization", "mounting_medium_ri",
/// "mounting_medium_name", "magnification", "wavelength" (m), "camera_pixel_size" (m),
/// "bandpass". Every child is mandatory when read back.
class ReconstructionData : public GroupProperty
{
public:
    /// Hologram width (x) and height (y) in pixels, named "hologram_dimensions".
    class HoloDimensions : public Dim2DProperty
    {
    public:
        HoloDimensions(int x, int y);
        /// ValidationError when the stored group is named otherwise.
        explicit HoloDimensions(const GroupProperty& group);
        HoloDimensions(const HoloDimensions& other);
        HoloDimensions& operator=(const HoloDimensions& other);
        ~HoloDimensions() override;

        std::shared_ptr<Property> clone() const override;
    };

    /// Physical size of one camera pixel in metres, named "camera_pixel_size".
    class CameraPixelSize : public Size2DProperty
    {
    public:
        CameraPixelSize(const Distance& width, const Distance& height);
        /// ValidationError when the stored group is named otherwise.
        explicit CameraPixelSize(const GroupProperty& group);
        CameraPixelSize(const CameraPixelSize& other);
        CameraPixelSize& operator=(const CameraPixelSize& other);
        ~CameraPixelSize() override;

        std::shared_ptr<Property> clone() const override;
    };

    /// Position and radius of the Fourier filter, named "fourier_filter".
    class FourierFilter : public GroupProperty
    {
    public:
        FourierFilter(double x, double y, double radius);
        /// ValidationError when the stored group is named otherwise; its children are not checked.
        explicit FourierFilter(const GroupProperty& group);
        FourierFilter(const FourierFilter& other);
        FourierFilter& operator=(const FourierFilter& other);
        ~FourierFilter() override;

        NumericProperty<double>& x();
        const NumericProperty<double>& x() const;
        NumericProperty<double>& y();
        const NumericProperty<double>& y() const;
        NumericProperty<double>& radius();
        const NumericProperty<double>& radius() const;

        std::shared_ptr<Property> clone() const override;
    };

    ReconstructionData(const HoloDimensions& hologramDimensions, const FourierFilter& fourierFilter,
                       double fourierFilterApodization, RIType mountingMediumRI, const std::string& mountingMediumName,
                       double magnification, Distance wavelength, const CameraPixelSize& cameraPixelSize,
                       const BandPass1024& bandpass);
    /// Always named "reconstruction_data", whatever the stored group was named.
    explicit ReconstructionData(const GroupProperty& group);
    ReconstructionData(const ReconstructionData& other);
    /// Only for Qt's meta-type system: logs and throws zv::LogicError.
    ReconstructionData();
    /// Takes copies of the other's children; the names stay.
    ReconstructionData& operator=(const ReconstructionData& other);
    ~ReconstructionData() override;

    static const std::string& prop_key();

    HoloDimensions& hologramDimensions();
    const HoloDimensions& hologramDimensions() const;
    FourierFilter& fourierFilter();
    const FourierFilter& fourierFilter() const;
    NumericProperty<double>& fourierFilterApod();
    const NumericProperty<double>& fourierFilterApod() const;
    NumericProperty<RIType>& mountingMediumRI();
    const NumericProperty<RIType>& mountingMediumRI() const;
    SimpleProperty<std::string>& mountingMediumName();
    const SimpleProperty<std::string>& mountingMediumName() const;
    NumericProperty<double>& magnification();
    const NumericProperty<double>& magnification() const;
    NumericProperty<Distance>& wavelength();
    const NumericProperty<Distance>& wavelength() const;
    CameraPixelSize& cameraPixelSize();
    const CameraPixelSize& cameraPixelSize() const;
    BandPass1024& bandpass();
    const BandPass1024& bandpass() const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv
