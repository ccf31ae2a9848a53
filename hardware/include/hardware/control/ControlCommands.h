#pragma once

// Every control-unit command with its exact line. Unless a class says otherwise it is
// acknowledged by "OK" within 150 ms. Mirror pairs go through the mirror's axis mapping and
// bring their own leading blank.

#include <hardware/control/ControlTransactionBases.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zv::devices {

struct TriggerParams
{
    std::int64_t periodUs = 0;
    std::int64_t pre = 0;
    std::int64_t length = 0;
};

struct MemsAxisMapping
{
    std::int32_t swap = 0; // non-zero: x and y change places
    std::int32_t signX = 1;
    std::int32_t signY = 1;
};

/// A, B hold order + 1 values, C, D hold order values; each (A, B) and (C, D) is an x, y pair.
struct FourierCoefficients
{
    std::uint64_t order = 0;
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> c;
    std::vector<double> d;
};

struct OpdPosition
{
    std::int32_t position = 0;
    std::int32_t tm2x = 0;
    std::int32_t tm2y = 0;
    std::int32_t tm3x = 0;
    std::int32_t tm3y = 0;
    std::int32_t tm4x = 0;
    std::int32_t tm4y = 0;
};

struct OpdTrajectoryPoint
{
    std::int32_t armPosition = 0;
    std::int32_t index = 0;
};

/// Laser words: 0 none (off), 1 refractive-index laser, 2 autofocus laser.
enum LaserType : int
{
    LaserOff = 0,
    LaserRI = 1,
    LaserAF = 2,
};

/// " u v" (or " v u" when swapped) with u = x * signX, v = y * signY.
void writeMapped(std::ostream& stream, const MemsAxisMapping& mapping, std::int32_t x, std::int32_t y);
void writeMappedF(std::ostream& stream, const MemsAxisMapping& mapping, double x, double y);

/// 200 ms plus the time the line itself takes on the wire (10 bits per character at 19200
/// baud), never less than half a millisecond per character, rounded up to whole milliseconds.
std::int64_t longLineTimeoutMs(std::size_t characters);

class SetTrigger : public AckTransaction
{
public:
    explicit SetTrigger(const TriggerParams& params);
};

class SetWhiteLight : public AckTransaction
{
public:
    explicit SetWhiteLight(bool on);
};

class SetFluo : public AckTransaction
{
public:
    explicit SetFluo(bool on);
};

class SetFluoTrigger : public AckTransaction
{
public:
    SetFluoTrigger(std::int64_t period, std::int64_t exposure);
};

class StartFluoBurst : public AckTransaction
{
public:
    explicit StartFluoBurst(std::uint64_t count);
};

class ArmMoveTo : public AckTransaction
{
public:
    explicit ArmMoveTo(std::uint64_t target);
};

class SetArmRotating : public AckTransaction
{
public:
    explicit SetArmRotating(std::int32_t value);
};

class SetFullTurnPosition : public AckTransaction
{
public:
    explicit SetFullTurnPosition(std::uint64_t position);
};

class SetParkPosition : public AckTransaction
{
public:
    explicit SetParkPosition(std::uint64_t position);
};

/// Throws zv::LogicError "Unknown laser type: <n>" for a type other than 0, 1, 2.
class SetLaser : public AckTransaction
{
public:
    explicit SetLaser(int laserType);
};

/// Throws zv::LogicError "Unknown laser type: <n>" for a type other than 1, 2.
class SetLaserIntensity : public AckTransaction
{
public:
    SetLaserIntensity(std::uint64_t value, bool temporary, int laserType);
};

class SetLaserModulation : public AckTransaction
{
public:
    explicit SetLaserModulation(std::uint64_t value);
};

class SetMainMems : public AckTransaction
{
public:
    SetMainMems(const MemsAxisMapping& mapping, double x, double y);
};

class SetMainMemsNoReply : public NoReplyTransaction
{
public:
    SetMainMemsNoReply(const MemsAxisMapping& mapping, double x, double y);
};

class SetAuxMems : public AckTransaction
{
public:
    SetAuxMems(const MemsAxisMapping& mapping, std::int32_t mirror, std::int32_t x, std::int32_t y);
};

class SetAuxMemsNoReply : public NoReplyTransaction
{
public:
    SetAuxMemsNoReply(const MemsAxisMapping& mapping, std::int32_t mirror, std::int32_t x, std::int32_t y);
};

class SetFourier : public AckTransaction
{
public:
    SetFourier(const FourierCoefficients& coefficients, const MemsAxisMapping& mapping);
};

class ResetFourier : public AckTransaction
{
public:
    ResetFourier();
};

class SetObstructedPos : public NoReplyTransaction
{
public:
    SetObstructedPos(std::int32_t index, std::int32_t x, std::int32_t y);
};

class SetObjectBeam : public NoReplyTransaction
{
public:
    explicit SetObjectBeam(bool on);
};

class SetReferenceBeam : public NoReplyTransaction
{
public:
    explicit SetReferenceBeam(bool on);
};

class OpdMoveTo : public AckTransaction
{
public:
    OpdMoveTo(std::int32_t target, std::int32_t origin);
};

class OpdMoveToPosition : public AckTransaction
{
public:
    OpdMoveToPosition(const MemsAxisMapping& tm2, const MemsAxisMapping& tm3, const MemsAxisMapping& tm4,
                      const OpdPosition& position, std::int32_t origin);
};

class SetOpdLUT : public AckTransaction
{
public:
    SetOpdLUT(const MemsAxisMapping& tm2, const MemsAxisMapping& tm3, const MemsAxisMapping& tm4,
              const std::vector<OpdPosition>& table, std::int32_t origin);
};

class SetOpdTrajectory : public AckTransaction
{
public:
    explicit SetOpdTrajectory(const std::vector<OpdTrajectoryPoint>& points);
};

} // namespace zv::devices

// The extra commands, written and forgotten.

class SetERev : public zv::devices::NoReplyTransaction
{
public:
    SetERev(std::int32_t a, std::int32_t b, std::int32_t c);
};

class SetSerial : public zv::devices::NoReplyTransaction
{
public:
    SetSerial(std::int32_t v1, std::int32_t v2, std::int32_t v3, std::int32_t v4, std::int32_t v5, std::int32_t v6,
              std::int32_t v7, std::int32_t v8);
};

class SendRaw : public zv::devices::NoReplyTransaction
{
public:
    explicit SendRaw(const std::string& text);
};
