#include "zvtools/ColorMap.h"

#include "MagmaTable.h"

#include <zvtools/Exception.h>

#include <logging/Logger.h>

#include <algorithm>
#include <cmath>

namespace zv {

namespace {

constexpr int ENTRY_COUNT = 256;

std::vector<std::array<double, 3>> magmaColors()
{
    return {detail::MAGMA_COLORS.begin(), detail::MAGMA_COLORS.end()};
}

// 16 control points at k/15 from (red, green, blue) rows.
std::vector<std::array<double, 4>> evenlySpaced(const std::array<std::array<double, 3>, 16>& colors)
{
    std::vector<std::array<double, 4>> points;
    points.reserve(colors.size());
    for (std::size_t k = 0; k < colors.size(); ++k)
        points.push_back({static_cast<double>(k) / 15.0, colors[k][0], colors[k][1], colors[k][2]});
    return points;
}

unsigned char toByte(double component)
{
    return static_cast<unsigned char>(std::clamp(std::floor(256.0 * component), 0.0, 255.0));
}

} // namespace

ColorMap::ColorMap(std::vector<std::array<double, 4>> controlPoints, std::array<double, 3> background)
    : m_background(background)
{
    std::stable_sort(controlPoints.begin(), controlPoints.end(),
                     [](const auto& a, const auto& b) { return a[0] < b[0]; });

    m_entries.reserve(ENTRY_COUNT);
    std::size_t k = 0;
    for (int i = 0; i < ENTRY_COUNT; ++i) {
        const double s = static_cast<double>(i) / ENTRY_COUNT;
        for (;;) {
            if (k + 1 >= controlPoints.size()) {
                const std::string message = "Invalid input points";
                tools::logAndThrow<LogicError>(logger::located(ZV_HERE, message), message, spdlog::level::err);
            }
            if (controlPoints[k + 1][0] >= s)
                break;
            ++k;
        }
        const auto& p0 = controlPoints[k];
        const auto& p1 = controlPoints[k + 1];
        const double t = (s - p0[0]) / (p1[0] - p0[0]);
        m_entries.push_back({s, p0[1] + (p1[1] - p0[1]) * t, p0[2] + (p1[2] - p0[2]) * t, p0[3] + (p1[3] - p0[3]) * t});
    }
}

ColorMap::ColorMap(std::vector<std::array<double, 3>> colors, std::array<double, 3> background)
    : m_background(background)
{
    m_entries.reserve(colors.size());
    for (std::size_t i = 0; i < colors.size(); ++i)
        m_entries.push_back({static_cast<double>(i) / ENTRY_COUNT, colors[i][0], colors[i][1], colors[i][2]});
}

ColorMap::~ColorMap()
{
    if (m_ownsInverse)
        delete m_inverse;
}

std::array<double, 3> ColorMap::background() const
{
    return m_background;
}

std::vector<std::array<double, 4>> ColorMap::points() const
{
    return m_entries;
}

std::array<unsigned char, 3> ColorMap::transfer(unsigned char index) const
{
    const auto& entry = m_entries[index];
    return {toByte(entry[1]), toByte(entry[2]), toByte(entry[3])};
}

std::array<double, 3> ColorMap::transfer(double value) const
{
    // Values outside 0..1 (and NaN) would index outside the table.
    const double clamped = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    const auto index = static_cast<std::size_t>(std::floor(255.0 * clamped));
    const auto& entry = m_entries[index];
    return {entry[1], entry[2], entry[3]};
}

const ColorMap* ColorMap::invert() const
{
    if (m_inverse)
        return m_inverse;

    std::vector<std::array<double, 3>> colors;
    colors.reserve(m_entries.size());
    for (auto it = m_entries.rbegin(); it != m_entries.rend(); ++it)
        colors.push_back({(*it)[1], (*it)[2], (*it)[3]});

    auto* inverse =
        new ColorMap(std::move(colors), {1.0 - m_background[0], 1.0 - m_background[1], 1.0 - m_background[2]});
    inverse->m_inverse = const_cast<ColorMap*>(this);
    m_inverse = inverse;
    m_ownsInverse = true;
    return m_inverse;
}

const ColorMap ColorMap::GRAYSCALE({{0.0, 0.0, 0.0, 0.0}, {1.0, 1.0, 1.0, 1.0}}, {0.0, 0.0, 0.0});

const ColorMap ColorMap::BLACK_BODY(evenlySpaced({{{0.000000, 0.000000, 0.000000},
                                                   {0.106002, 0.051407, 0.200916},
                                                   {0.162342, 0.059128, 0.391627},
                                                   {0.209349, 0.045463, 0.600146},
                                                   {0.324539, 0.000000, 0.749440},
                                                   {0.460986, 0.000000, 0.875200},
                                                   {0.706237, 0.000000, 0.603151},
                                                   {0.843945, 0.050042, 0.259680},
                                                   {0.896074, 0.252786, 0.237235},
                                                   {0.943451, 0.376090, 0.230105},
                                                   {0.975483, 0.493784, 0.214550},
                                                   {0.954067, 0.631024, 0.177377},
                                                   {0.922363, 0.755600, 0.113505},
                                                   {0.923431, 0.855516, 0.291205},
                                                   {0.977011, 0.926234, 0.660288},
                                                   {1.000000, 1.000000, 1.000000}}}),
                                    {0.0, 0.0, 0.0});

const ColorMap ColorMap::COOL_TO_WARM(evenlySpaced({{{0.334791, 0.283084, 0.756495},
                                                     {0.385988, 0.378605, 0.797474},
                                                     {0.446293, 0.470516, 0.832281},
                                                     {0.516085, 0.560583, 0.861615},
                                                     {0.595538, 0.649374, 0.886289},
                                                     {0.684710, 0.736996, 0.907212},
                                                     {0.783598, 0.823345, 0.925390},
                                                     {0.892155, 0.908206, 0.941921},
                                                     {0.935786, 0.900001, 0.877032},
                                                     {0.907570, 0.799054, 0.738528},
                                                     {0.878592, 0.696668, 0.610491},
                                                     {0.847814, 0.592337, 0.493709},
                                                     {0.814491, 0.484823, 0.388910},
                                                     {0.778094, 0.371050, 0.296834},
                                                     {0.738238, 0.241369, 0.218347},
                                                     {0.694626, 0.002965, 0.154582}}}),
                                      {0.0, 0.0, 0.0});

const ColorMap ColorMap::KINDLMANN(evenlySpaced({{{0.000000, 0.000000, 0.000000},
                                                  {0.153700, 0.010165, 0.213069},
                                                  {0.200323, 0.018817, 0.392447},
                                                  {0.248118, 0.027127, 0.569637},
                                                  {0.037605, 0.150475, 0.783946},
                                                  {0.025635, 0.323639, 0.537652},
                                                  {0.019873, 0.415899, 0.415538},
                                                  {0.024210, 0.497811, 0.325768},
                                                  {0.028444, 0.578670, 0.205751},
                                                  {0.031535, 0.658121, 0.103322},
                                                  {0.175139, 0.733109, 0.035025},
                                                  {0.479394, 0.783478, 0.037871},
                                                  {0.768180, 0.809064, 0.039510},
                                                  {0.980856, 0.822821, 0.599002},
                                                  {0.993765, 0.906566, 0.869111},
                                                  {1.000000, 1.000000, 1.000000}}}),
                                   {0.0, 0.0, 0.0});

const ColorMap ColorMap::MAGMA(magmaColors(), {0.0, 0.0, 0.0});

} // namespace zv
