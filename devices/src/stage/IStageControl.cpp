/*
 * Defines the stage interface's constructor, which hands its parent to QObject, and destructor.
 */
#include "devices/stage/IStageControl.h"

namespace zv::devices::stage {

IStageControl::IStageControl(QObject* parent) : QObject(parent) {}

IStageControl::~IStageControl() = default;

} // namespace zv::devices::stage
