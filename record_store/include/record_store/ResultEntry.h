/*
 * Plain value types that describe one segmentation result: the protocol and software behind it,
 * the cycles it covers and its parent, if it has one. The defaults stand for an entry not filled
 * in yet.
 */
#pragma once

#include <record_store/Definitions.h>
#include <record_store/Ids.h>

#include <definitions/segmentation/ProtocolMetricsDatabase.h>
#include <foundation/VersionNumber.h>

#include <boost/date_time/local_time/local_time_types.hpp>
#include <boost/uuid/uuid.hpp>

#include <optional>
#include <string>

namespace zv::storage {

/// One segmentation result as the file keeps it.
struct ResultEntry
{
    /// The analysis protocol that produced a result.
    struct Protocol
    {
        boost::uuids::uuid uuid{};
        std::string name;
        ProtocolVersion versionMajor{0};
        // Empty is distinct from minor version 0: major 3 gives "3" when empty.
        std::optional<ProtocolVersion> versionMinor;
        std::string groupParamName;
        std::string paramName;
        std::string paramValue;
        BuildNumber buildNumber{0};
        ProtocolType protocolType = ProtocolType::MIP;

        /// "3", or "3.1" with a minor version.
        std::string versionStr() const;
    };

    // Differs from a default ResultId, which is 0.
    ResultId id{-1};
    std::string name;
    Protocol protocol;
    // Starts with stride 0, hence as an invalid range without cycles.
    CycleRange cycleRange;
    boost::local_time::local_date_time date{boost::date_time::not_a_date_time};
    std::string softwareName;
    VersionNumber softwareVersion{0, 0, 0, 0};
    std::optional<ResultId> parentId;
    std::optional<std::string> specificParams;
};

} // namespace zv::storage
