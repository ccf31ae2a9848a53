#pragma once

// What one frame (time point) of an acquisition holds.

#include <properties/GroupProperty.h>
#include <properties/ListProperty.h>
#include <properties/NumericProperty.h>
#include <properties/SimpleProperty.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv::storage {

/// Children in order: "has_ri_vol", "has_holograms", "fluo_channels", "reconstruction_failed",
/// "reconstruction_warning", "time" (seconds). Copies are deep.
class FrameDescription : public GroupProperty
{
public:
    using Seconds = std::chrono::duration<double>;
    using TimeProperty = NumericProperty<Seconds>;

    /// One string property per fluorescence channel stored for the frame, "fluo_channels".
    class FluoChannelList : public ListProperty<SimpleProperty<std::string>>
    {
    public:
        FluoChannelList();
        /// Every stored child must be a string property; the stored names are kept.
        explicit FluoChannelList(const GroupProperty& group);
        /// The child group of that key of parent (missing or mistyped: zv::ValidationError).
        FluoChannelList(const GroupProperty& parent, const std::string& key);
        FluoChannelList(const FluoChannelList& other);
        FluoChannelList& operator=(const FluoChannelList& other);
        ~FluoChannelList() override;

        std::shared_ptr<Property> clone() const override;
    };

    FrameDescription(bool hasRiVol, bool hasHolograms, const FluoChannelList& fluoChannels, bool reconstructionFailed,
                     bool reconstructionWarning, Seconds time);
    /// The time in whole milliseconds: 1500 gives 1.5 s.
    FrameDescription(bool hasRiVol, bool hasHolograms, const FluoChannelList& fluoChannels, bool reconstructionFailed,
                     bool reconstructionWarning, std::int64_t timeMilliseconds);
    /// A frame with nothing stored yet.
    explicit FrameDescription(Seconds time);
    /// Reads "time", "reconstruction_warning", "reconstruction_failed", "fluo_channels",
    /// "has_holograms", "has_ri_vol", all required; the first missing or mistyped one fails with
    /// zv::ValidationError.
    explicit FrameDescription(const GroupProperty& group);
    /// Only for the meta-type registration: always throws zv::LogicError.
    FrameDescription();
    FrameDescription(const FrameDescription& other);
    /// Copies the values child by child; the children keep their names.
    FrameDescription& operator=(const FrameDescription& other);
    ~FrameDescription() override;

    static const std::string& prop_key();

    SimpleProperty<bool>& hasRiVol();
    const SimpleProperty<bool>& hasRiVol() const;
    SimpleProperty<bool>& hasHolograms();
    const SimpleProperty<bool>& hasHolograms() const;
    FluoChannelList& fluoChannels();
    const FluoChannelList& fluoChannels() const;
    SimpleProperty<bool>& reconstructionFailed();
    const SimpleProperty<bool>& reconstructionFailed() const;
    SimpleProperty<bool>& reconstructionWarning();
    const SimpleProperty<bool>& reconstructionWarning() const;
    TimeProperty& time();
    const TimeProperty& time() const;

    /// Strictly earlier time; nothing else takes part (NaN compares false).
    bool operator<(const FrameDescription& other) const;

    std::shared_ptr<Property> clone() const override;
};

} // namespace zv::storage
