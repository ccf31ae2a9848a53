/*
 * Bundles what the operations of one transaction share: the connection, the transaction's state
 * and one lazy slot per statement group. Constructing it prepares no SQL, as each slot merely
 * stores the connection; the first get() on a slot builds its group, and later calls return the
 * same one. The slots hold mutexes and forbid copying, so the context can be neither copied nor
 * moved, and pointers to its groups stay valid as long as it lives.
 */
#pragma once

// The statement groups of one read transaction, each made on first use and destroyed with the
// transaction (in the reverse order of the members, the transaction's lock last). A write
// transaction has them all, and its own statements besides.

#include "LazyStatementGroup.h"
#include "TransactionState.h"
#include "statement/AcquisitionMetadata.h"
#include "statement/SegmentationBioPopulations.h"
#include "statement/SegmentationColormaps.h"
#include "statement/SegmentationEvents.h"
#include "statement/SegmentationExportImageSettings.h"
#include "statement/SegmentationExportMetricsSettings.h"
#include "statement/SegmentationFluo.h"
#include "statement/SegmentationGroups.h"
#include "statement/SegmentationLocations.h"
#include "statement/SegmentationMasks.h"
#include "statement/SegmentationMeasurePoint.h"
#include "statement/SegmentationMetrics.h"
#include "statement/SegmentationMips.h"
#include "statement/SegmentationPopulations.h"
#include "statement/SegmentationResults.h"
#include "statement/SegmentationSchema.h"

#include <memory>

struct sqlite3;

namespace zv::storage {

struct ReadTransactionContext
{
    ReadTransactionContext(sqlite3* connection, std::shared_ptr<TransactionState> transactionState)
        : db(connection), state(std::move(transactionState)), acquisitionMetadata(connection),
          bioPopulations(connection), schema(connection), colormaps(connection), groups(connection), masks(connection),
          locations(connection), measurePoints(connection), metrics(connection), fluo(connection), mips(connection),
          populations(connection), imagesExportSettings(connection), metricsExportSettings(connection),
          results(connection), events(connection)
    {
    }

    // Borrowed: nothing here closes it, and it must stay usable for as long as the groups prepared
    // on it.
    sqlite3* db;
    // Shared with the guard of every query the transaction returns, so a query kept after the
    // context is gone still finds the state and is refused, rather than following a dangling
    // pointer. Declared ahead of the groups, so the context lets go of it after destroying them.
    std::shared_ptr<TransactionState> state;
    LazyStatementGroup<statement::AcquisitionMetadata> acquisitionMetadata;
    LazyStatementGroup<statement::SegmentationBioPopulations> bioPopulations;
    LazyStatementGroup<statement::SegmentationSchema> schema;
    LazyStatementGroup<statement::SegmentationColormaps> colormaps;
    LazyStatementGroup<statement::SegmentationGroups> groups;
    LazyStatementGroup<statement::SegmentationMasks> masks;
    LazyStatementGroup<statement::SegmentationLocations> locations;
    LazyStatementGroup<statement::SegmentationMeasurePoint> measurePoints;
    LazyStatementGroup<statement::SegmentationMetrics> metrics;
    LazyStatementGroup<statement::SegmentationFluo> fluo;
    LazyStatementGroup<statement::SegmentationMips> mips;
    LazyStatementGroup<statement::SegmentationPopulations> populations;
    LazyStatementGroup<statement::SegmentationExportImageSettings> imagesExportSettings;
    LazyStatementGroup<statement::SegmentationExportMetricsSettings> metricsExportSettings;
    LazyStatementGroup<statement::SegmentationResults> results;
    LazyStatementGroup<statement::SegmentationEvents> events;
};

} // namespace zv::storage
