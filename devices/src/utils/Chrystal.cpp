#include "devices/utils/Chrystal.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>

namespace zv {

namespace {

struct Points
{
    const std::vector<double>& x;
    const std::vector<double>& y;
    std::size_t n;
};

double squaredDistance(const Points& p, std::size_t a, std::size_t b)
{
    return std::pow(p.x[a] - p.x[b], 2) + std::pow(p.y[a] - p.y[b], 2);
}

// Gift wrapping: the most clockwise point seen from c; on a tie the farther one, so collinear
// points between two corners are skipped.
std::size_t nextHullPoint(const Points& p, std::size_t c)
{
    std::size_t r = 0;
    for (std::size_t i = 1; i < p.n; ++i) {
        const double turn = (p.y[i] - p.y[c]) * (p.x[r] - p.x[c]) - (p.y[r] - p.y[c]) * (p.x[i] - p.x[c]);
        if (turn < 0 || (turn == 0 && squaredDistance(p, i, c) > squaredDistance(p, r, c)))
            r = i;
    }
    return r;
}

std::vector<std::size_t> convexHull(const Points& p)
{
    std::size_t start = 0;
    for (std::size_t i = 1; i < p.n; ++i) {
        if (p.x[i] < p.x[start] || (p.x[i] == p.x[start] && p.y[i] > p.y[start]))
            start = i;
    }
    std::vector<std::size_t> hull{start};
    // A hull never has more corners than points; the bound only guards against NaN coordinates.
    for (std::size_t next = nextHullPoint(p, start); next != start && hull.size() <= p.n; next = nextHullPoint(p, next))
        hull.push_back(next);
    return hull;
}

double distance(double ax, double ay, double bx, double by)
{
    return std::sqrt(std::pow(ax - bx, 2) + std::pow(ay - by, 2));
}

} // namespace

void chrystal(const std::vector<double>& x, const std::vector<double>& y, double& cx, double& cy, double& radius)
{
    const Points points{x, y, std::min(x.size(), y.size())};
    cx = 0;
    cy = 0;
    radius = 0;
    if (points.n == 0)
        return;
    if (points.n == 1) {
        cx = x[0];
        cy = y[0];
        return;
    }
    const std::vector<std::size_t> hull = convexHull(points);
    if (hull.size() == 1) {
        cx = x[hull[0]];
        cy = y[hull[0]];
        return;
    }
    constexpr double rightAngle = std::numbers::pi / 2;
    std::size_t p = hull[0];
    std::size_t q = hull[1];
    // Every replacement strictly shrinks the angle at the side, so the loop ends; the bound is a
    // guard against rounding on near-degenerate input.
    for (std::size_t round = 0; round <= hull.size() * hull.size() + 4; ++round) {
        const double a = distance(x[p], y[p], x[q], y[q]);
        double smallest = 2 * std::numbers::pi;
        std::size_t v = p;
        bool found = false;
        for (std::size_t h : hull) {
            if (h == p || h == q)
                continue;
            const double vp = distance(x[h], y[h], x[p], y[p]);
            const double vq = distance(x[h], y[h], x[q], y[q]);
            const double angle = std::acos((std::pow(vp, 2) + std::pow(vq, 2) - std::pow(a, 2)) / (2 * vq * vp));
            if (angle < smallest) {
                smallest = angle;
                v = h;
                found = true;
            }
        }
        if (!found || smallest >= rightAngle)
            break;
        const double pv = distance(x[p], y[p], x[v], y[v]);
        const double qv = distance(x[q], y[q], x[v], y[v]);
        const double atP = std::acos((std::pow(pv, 2) + std::pow(a, 2) - std::pow(qv, 2)) / (2 * pv * a));
        const double atQ = std::acos((std::pow(qv, 2) + std::pow(a, 2) - std::pow(pv, 2)) / (2 * qv * a));
        if (atP > rightAngle) {
            p = v;
            continue;
        }
        if (atQ > rightAngle) {
            q = v;
            continue;
        }
        const double sp = std::pow(x[p], 2) + std::pow(y[p], 2);
        const double sq = std::pow(x[q], 2) + std::pow(y[q], 2);
        const double sv = std::pow(x[v], 2) + std::pow(y[v], 2);
        const double d = x[p] * (y[q] - y[v]) + x[q] * (y[v] - y[p]) + x[v] * (y[p] - y[q]);
        cx = (sp * (y[q] - y[v]) + sq * (y[v] - y[p]) + sv * (y[p] - y[q])) / (2 * d);
        cy = (sq * (x[p] - x[v]) + sp * (x[v] - x[q]) + sv * (x[q] - x[p])) / (2 * d);
        radius = distance(x[p], y[p], cx, cy);
        return;
    }
    cx = (x[p] + x[q]) / 2;
    cy = (y[p] + y[q]) / 2;
    radius = distance(x[p], y[p], x[q], y[q]) / 2;
}

} // namespace zv
