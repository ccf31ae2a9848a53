#pragma once

// The post-processing tools a tab can hold, the content a tab serves, and the factory of the
// tools' widgets.

#include <definitions/ContentType.h>
#include <definitions/fluo/FluoChannel.h>

#include <QMetaType>

#include <set>
#include <utility>

class QWidget;

namespace zv::sarnikui::postpro {

/// The content kind and, for fluorescence, the channel (FluoChannel::INVALID otherwise). Sets of
/// it are ordered by kind, then channel: the order of the tabs.
using DetailedContentType = std::pair<zv::ContentType, zv::FluoChannel>;

class Widget;

namespace Definitions {

enum PostProcessingType
{
    Histogram = 0,
    BackgroundSubtraction = 1,
    EdgePreservingFilter = 2,
};

/// A new tool widget of that type for the content; any other type is logged and thrown as
/// zv::LogicError "PostProcessingType not defined".
Widget* createWidget(PostProcessingType type, DetailedContentType contentType, QWidget* parent);

} // namespace Definitions

} // namespace zv::sarnikui::postpro

Q_DECLARE_METATYPE(zv::sarnikui::postpro::Definitions::PostProcessingType)
Q_DECLARE_METATYPE(std::set<zv::sarnikui::postpro::Definitions::PostProcessingType>)
Q_DECLARE_METATYPE(std::set<zv::sarnikui::postpro::DetailedContentType>)
