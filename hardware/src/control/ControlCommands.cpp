#include "hardware/control/ControlCommands.h"

#include "hardware/LogAndThrow.h"
#include "hardware/control/ControlCommandTable.h"

#include <logging/Logger.h>
#include <zvtools/Exception.h>

#include <algorithm>

namespace zv::devices {

namespace {

using Id = ControlCommandId;

[[noreturn]] void unknownLaserType(int laserType)
{
    hardware::logAndThrow<zv::LogicError>(ZV_HERE, "Unknown laser type: " + std::to_string(laserType));
}

template <class T>
void writePair(std::ostream& stream, const MemsAxisMapping& mapping, T u, T v)
{
    if (mapping.swap == 0)
        stream << ' ' << u << ' ' << v;
    else
        stream << ' ' << v << ' ' << u;
}

void writeOpdEntry(std::ostream& stream, const MemsAxisMapping& tm2, const MemsAxisMapping& tm3,
                   const MemsAxisMapping& tm4, const OpdPosition& entry, std::int32_t origin)
{
    stream << ' ' << entry.position + origin;
    writeMapped(stream, tm2, entry.tm2x, entry.tm2y);
    writeMapped(stream, tm3, entry.tm3x, entry.tm3y);
    writeMapped(stream, tm4, entry.tm4x, entry.tm4y);
}

} // namespace

void writeMapped(std::ostream& stream, const MemsAxisMapping& mapping, std::int32_t x, std::int32_t y)
{
    writePair<std::int32_t>(stream, mapping, x * mapping.signX, y * mapping.signY);
}

void writeMappedF(std::ostream& stream, const MemsAxisMapping& mapping, double x, double y)
{
    writePair<double>(stream, mapping, x * static_cast<double>(mapping.signX), y * static_cast<double>(mapping.signY));
}

std::int64_t longLineTimeoutMs(std::size_t characters)
{
    // A line of 10-bit characters at 19200 baud takes 25/48 ms per character, a little more
    // than half a millisecond: waiting less would time out while the line is still being sent.
    constexpr std::uint64_t bitsPerCharacter = 10;
    constexpr std::uint64_t baud = 19200;
    const auto wire = (characters * bitsPerCharacter * 1000 + baud - 1) / baud;
    const auto half = (characters + 1) / 2;
    return 200 + static_cast<std::int64_t>(std::max<std::uint64_t>(wire, half));
}

SetTrigger::SetTrigger(const TriggerParams& params)
{
    m_stream << controlWords(Id::Trigger) << ' ' << params.periodUs << ' ' << params.pre << ' ' << params.length;
}

SetWhiteLight::SetWhiteLight(bool on)
{
    m_stream << controlWords(Id::WhiteLight) << ' ' << (on ? "1" : "0");
}

SetFluo::SetFluo(bool on)
{
    m_stream << controlWords(on ? Id::FluoStart : Id::FluoStop);
}

SetFluoTrigger::SetFluoTrigger(std::int64_t period, std::int64_t exposure)
{
    m_stream << controlWords(Id::FluoTrigger) << ' ' << period << ' ' << exposure;
}

StartFluoBurst::StartFluoBurst(std::uint64_t count)
{
    m_stream << controlWords(Id::FluoBurst) << ' ' << count;
}

ArmMoveTo::ArmMoveTo(std::uint64_t target)
{
    m_stream << controlWords(Id::ArmHome) << ' ' << target;
}

SetArmRotating::SetArmRotating(std::int32_t value)
{
    m_stream << controlWords(Id::ArmRotation) << ' ' << value;
}

SetFullTurnPosition::SetFullTurnPosition(std::uint64_t position)
{
    m_stream << controlWords(Id::FullTurnPosition) << ' ' << position;
}

SetParkPosition::SetParkPosition(std::uint64_t position)
{
    m_stream << controlWords(Id::ParkPosition) << ' ' << position;
}

SetLaser::SetLaser(int laserType) : AckTransaction(laserType == LaserOff ? "LSRoff" : "LSRon")
{
    switch (laserType) {
    case LaserOff:
        m_stream << controlWords(Id::LaserOff);
        break;
    case LaserRI:
        m_stream << controlWords(Id::LaserRiOn);
        break;
    case LaserAF:
        m_stream << controlWords(Id::LaserAfOn);
        break;
    default:
        unknownLaserType(laserType);
    }
}

SetLaserIntensity::SetLaserIntensity(std::uint64_t value, bool temporary, int laserType)
{
    if (laserType != LaserRI && laserType != LaserAF)
        unknownLaserType(laserType);
    const auto id = laserType == LaserRI ? (temporary ? Id::RiResistanceTemporary : Id::RiResistance)
                                         : (temporary ? Id::AfResistanceTemporary : Id::AfResistance);
    m_stream << controlWords(id) << ' ' << value;
}

SetLaserModulation::SetLaserModulation(std::uint64_t value)
{
    m_stream << controlWords(Id::RiModulation) << ' ' << value;
}

SetMainMems::SetMainMems(const MemsAxisMapping& mapping, double x, double y)
{
    m_stream << controlWords(Id::MainMirror);
    writeMappedF(m_stream, mapping, x, y);
}

SetMainMemsNoReply::SetMainMemsNoReply(const MemsAxisMapping& mapping, double x, double y)
{
    m_stream << controlWords(Id::MainMirror);
    writeMappedF(m_stream, mapping, x, y);
}

SetAuxMems::SetAuxMems(const MemsAxisMapping& mapping, std::int32_t mirror, std::int32_t x, std::int32_t y)
{
    m_stream << controlWords(Id::AuxMirror) << ' ' << mirror;
    writeMapped(m_stream, mapping, x, y);
}

SetAuxMemsNoReply::SetAuxMemsNoReply(const MemsAxisMapping& mapping, std::int32_t mirror, std::int32_t x,
                                     std::int32_t y)
{
    m_stream << controlWords(Id::AuxMirror) << ' ' << mirror;
    writeMapped(m_stream, mapping, x, y);
}

SetFourier::SetFourier(const FourierCoefficients& coefficients, const MemsAxisMapping& mapping)
{
    const auto n = coefficients.order;
    if (coefficients.a.size() < n + 1 || coefficients.b.size() < n + 1 || coefficients.c.size() < n
        || coefficients.d.size() < n)
        hardware::logAndThrow<zv::InvalidArgument>(ZV_HERE, "Fourier coefficients shorter than their order");
    m_timeoutMs = 200;
    m_stream << controlWords(Id::Fourier) << ' ' << n + 1;
    for (std::uint64_t k = 0; k < n; ++k) {
        writeMappedF(m_stream, mapping, coefficients.a[k], coefficients.b[k]);
        writeMappedF(m_stream, mapping, coefficients.c[k], coefficients.d[k]);
    }
    writeMappedF(m_stream, mapping, coefficients.a[n], coefficients.b[n]);
}

ResetFourier::ResetFourier()
{
    m_stream << controlWords(Id::Fourier) << " 0";
}

SetObstructedPos::SetObstructedPos(std::int32_t index, std::int32_t x, std::int32_t y)
{
    m_stream << controlWords(Id::ObstructedPosition) << ' ' << index + 1 << ' ' << x << ' ' << y;
}

SetObjectBeam::SetObjectBeam(bool on)
{
    m_stream << controlWords(Id::Beam) << ' ' << (on ? "SET" : "CLE") << " OBJ";
}

SetReferenceBeam::SetReferenceBeam(bool on)
{
    m_stream << controlWords(Id::Beam) << ' ' << (on ? "SET" : "CLE") << " REF";
}

OpdMoveTo::OpdMoveTo(std::int32_t target, std::int32_t origin)
{
    m_stream << controlWords(Id::OpdHome) << ' ' << target + origin;
}

OpdMoveToPosition::OpdMoveToPosition(const MemsAxisMapping& tm2, const MemsAxisMapping& tm3, const MemsAxisMapping& tm4,
                                     const OpdPosition& position, std::int32_t origin)
{
    m_stream << controlWords(Id::OpdMove);
    writeOpdEntry(m_stream, tm2, tm3, tm4, position, origin);
    m_stream << " END";
}

SetOpdLUT::SetOpdLUT(const MemsAxisMapping& tm2, const MemsAxisMapping& tm3, const MemsAxisMapping& tm4,
                     const std::vector<OpdPosition>& table, std::int32_t origin)
{
    m_stream << controlWords(Id::OpdTable);
    if (table.size() < 2) {
        m_stream << " CLEAR";
    } else {
        m_stream << " SET";
        for (const auto& entry : table)
            writeOpdEntry(m_stream, tm2, tm3, tm4, entry, origin);
        m_stream << " END";
    }
    m_timeoutMs = longLineTimeoutMs(m_stream.str().size());
}

SetOpdTrajectory::SetOpdTrajectory(const std::vector<OpdTrajectoryPoint>& points)
{
    m_stream << controlWords(Id::OpdTrajectory);
    if (points.size() < 2) {
        m_stream << " CLEAR";
    } else {
        m_stream << " SET";
        for (const auto& point : points)
            m_stream << ' ' << point.armPosition << ' ' << point.index;
        m_stream << " END";
    }
    m_timeoutMs = longLineTimeoutMs(m_stream.str().size());
}

} // namespace zv::devices

SetERev::SetERev(std::int32_t a, std::int32_t b, std::int32_t c)
{
    m_stream << zv::devices::controlWords(zv::devices::ControlCommandId::ElectronicsRevision) << ' ' << a << ' ' << b
             << ' ' << c;
    zv::logger::getLogger("Hardware")->info("{}:{} Request setting electronics revision {}", ZV_HERE, m_stream.str());
}

SetSerial::SetSerial(std::int32_t v1, std::int32_t v2, std::int32_t v3, std::int32_t v4, std::int32_t v5,
                     std::int32_t v6, std::int32_t v7, std::int32_t v8)
{
    m_stream << zv::devices::controlWords(zv::devices::ControlCommandId::SerialNumber);
    for (const auto value : {v1, v2, v3, v4, v5, v6, v7, v8})
        m_stream << ' ' << value;
    m_stream << "BSN";
    zv::logger::getLogger("Hardware")->info("{}:{} Request setting serial {}", ZV_HERE, m_stream.str());
}

SendRaw::SendRaw(const std::string& text)
{
    m_stream << text;
    zv::logger::getLogger("Hardware")->info("{}:{} Request raw command {}", ZV_HERE, m_stream.str());
}
