#include "rendering/CubeAxes.h"

#include <vtkAxisActor.h>
#include <vtkAxisFollower.h>
#include <vtkCamera.h>
#include <vtkCoordinate.h>
#include <vtkMath.h>
#include <vtkObjectFactory.h>
#include <vtkRenderer.h>
#include <vtkTextActor.h>

#include <algorithm>
#include <cmath>

namespace zv::Rendering {

vtkStandardNewMacro(CubeAxes);

namespace {

/// Texts closer than this (pixels) read as one.
constexpr double TEXT_GAP = 2.0;
/// The texts of an axis are followers drawn along it: an axis whose length across the line of
/// sight is below this share of its length points nearly at the viewer, and its texts would be
/// squeezed flat.
constexpr double LEAST_CROSSING = 0.5;

/// The share of the axis's length that crosses the line of sight from the camera to its middle.
double crossing(vtkAxisActor* axis, vtkCamera* camera)
{
    const double* p1 = axis->GetPoint1Coordinate()->GetValue();
    const double* p2 = axis->GetPoint2Coordinate()->GetValue();
    double along[3] = {p2[0] - p1[0], p2[1] - p1[1], p2[2] - p1[2]};
    double eye[3];
    camera->GetPosition(eye);
    double sight[3] = {(p1[0] + p2[0]) / 2.0 - eye[0], (p1[1] + p2[1]) / 2.0 - eye[1], (p1[2] + p2[2]) / 2.0 - eye[2]};
    if (vtkMath::Normalize(along) == 0.0 || vtkMath::Normalize(sight) == 0.0)
        return 0.0;
    const double cosine = vtkMath::Dot(along, sight);
    return std::sqrt(std::max(0.0, 1.0 - cosine * cosine));
}

/// The follower's box on the display, from the corners of its world bounds.
CubeAxes::TextBox displayBox(vtkAxisFollower* text, vtkRenderer* renderer)
{
    text->ComputeTransformMatrix(renderer);
    double bounds[6];
    text->GetBounds(bounds);
    CubeAxes::TextBox box{1e300, 1e300, -1e300, -1e300};
    for (int corner = 0; corner < 8; ++corner) {
        renderer->SetWorldPoint(bounds[corner & 1], bounds[2 + ((corner >> 1) & 1)], bounds[4 + (corner >> 2)], 1.0);
        renderer->WorldToDisplay();
        double display[3];
        renderer->GetDisplayPoint(display);
        box[0] = std::min(box[0], display[0]);
        box[1] = std::min(box[1], display[1]);
        box[2] = std::max(box[2], display[0]);
        box[3] = std::max(box[3], display[1]);
    }
    return box;
}

bool overlap(const CubeAxes::TextBox& a, const CubeAxes::TextBox& b)
{
    return a[0] < b[2] + TEXT_GAP && b[0] < a[2] + TEXT_GAP && a[1] < b[3] + TEXT_GAP && b[1] < a[3] + TEXT_GAP;
}

bool overlapsAny(const CubeAxes::TextBox& box, const std::vector<CubeAxes::TextBox>& others)
{
    return std::any_of(others.begin(), others.end(),
                       [&box](const CubeAxes::TextBox& other) { return overlap(box, other); });
}

} // namespace

std::vector<vtkAxisActor*> CubeAxes::drawnAxes(int direction, vtkRenderer* renderer)
{
    // The fly mode draws, of each direction, the edge through the corner of the box nearest to
    // the viewer: the corner of least depth on the display.
    const double* b = GetBounds();
    double nearest[3] = {b[0], b[2], b[4]};
    double least = 1e300;
    for (int corner = 0; corner < 8; ++corner) {
        const double point[3] = {b[corner & 1], b[2 + ((corner >> 1) & 1)], b[4 + (corner >> 2)]};
        renderer->SetWorldPoint(point[0], point[1], point[2], 1.0);
        renderer->WorldToDisplay();
        double display[3];
        renderer->GetDisplayPoint(display);
        if (display[2] < least) {
            least = display[2];
            std::copy(point, point + 3, nearest);
        }
    }
    vtkAxisActor** axes = direction == 0 ? XAxes : direction == 1 ? YAxes : ZAxes;
    const double tolerance = 1e-9 * (1.0 + std::abs(b[1] - b[0]) + std::abs(b[3] - b[2]) + std::abs(b[5] - b[4]));
    std::vector<vtkAxisActor*> drawn;
    for (int i = 0; i < NUMBER_OF_ALIGNED_AXIS; ++i) {
        for (double* end : {axes[i]->GetPoint1Coordinate()->GetValue(), axes[i]->GetPoint2Coordinate()->GetValue()}) {
            if (std::abs(end[0] - nearest[0]) <= tolerance && std::abs(end[1] - nearest[1]) <= tolerance
                && std::abs(end[2] - nearest[2]) <= tolerance) {
                drawn.push_back(axes[i]);
                break;
            }
        }
    }
    return drawn;
}

void CubeAxes::layOutTexts(vtkRenderer* renderer)
{
    // The translucent pass builds the axes for this view (which edges, their labels) and draws
    // nothing of them: they have no translucent parts.
    vtkCubeAxesActor::RenderTranslucentPolygonalGeometry(renderer);
    // Every text wanted, then kept axis by axis where it meets nothing kept before it: the
    // labels of an axis go together, its title on its own.
    std::vector<TextBox> kept;
    if (m_caption != nullptr && m_caption->GetVisibility() && m_caption->GetInput() != nullptr
        && m_caption->GetInput()[0] != '\0') {
        double box[4];
        m_caption->GetBoundingBox(renderer, box);
        // The box is the text's extent from the caption's own position.
        const int* at = m_caption->GetPositionCoordinate()->GetComputedDisplayValue(renderer);
        kept.push_back({at[0] + box[0], at[1] + box[2], at[0] + box[1], at[1] + box[3]});
    }
    const vtkTypeBool wanted[3] = {GetXAxisLabelVisibility(), GetYAxisLabelVisibility(), GetZAxisLabelVisibility()};
    for (int direction = 0; direction < 3; ++direction) {
        const std::vector<vtkAxisActor*> axes = drawnAxes(direction, renderer);
        std::vector<TextBox> labels;
        std::vector<TextBox> titles;
        for (vtkAxisActor* axis : axes) {
            axis->SetLabelVisibility(wanted[direction]);
            axis->SetTitleVisibility(wanted[direction]);
            if (!axis->GetVisibility() || !wanted[direction])
                continue;
            axis->BuildAxis(renderer, false);
            vtkAxisFollower** followers = axis->GetLabelActors();
            for (int n = 0; n < axis->GetNumberOfLabelsBuilt(); ++n)
                labels.push_back(displayBox(followers[n], renderer));
            titles.push_back(displayBox(axis->GetTitleActor(), renderer));
        }
        const bool crosses = std::all_of(axes.begin(), axes.end(), [this](vtkAxisActor* axis) {
            return crossing(axis, GetCamera()) >= LEAST_CROSSING;
        });
        bool labelsFit = crosses;
        for (std::size_t a = 0; a < labels.size() && labelsFit; ++a) {
            labelsFit = !overlapsAny(labels[a], kept) && !overlapsAny(labels[a], titles);
            for (std::size_t c = a + 1; c < labels.size() && labelsFit; ++c)
                labelsFit = !overlap(labels[a], labels[c]);
        }
        if (labelsFit)
            kept.insert(kept.end(), labels.begin(), labels.end());
        bool titleFits = crosses;
        for (const TextBox& title : titles)
            titleFits = titleFits && !overlapsAny(title, kept);
        if (titleFits)
            kept.insert(kept.end(), titles.begin(), titles.end());
        for (vtkAxisActor* axis : axes) {
            if (!labelsFit)
                axis->SetLabelVisibility(0);
            if (!titleFits)
                axis->SetTitleVisibility(0);
        }
    }
}

void CubeAxes::keepClearOf(vtkTextActor* caption)
{
    m_caption = caption;
}

int CubeAxes::RenderOpaqueGeometry(vtkViewport* viewport)
{
    if (auto* renderer = vtkRenderer::SafeDownCast(viewport); renderer != nullptr && GetCamera() != nullptr)
        layOutTexts(renderer);
    return vtkCubeAxesActor::RenderOpaqueGeometry(viewport);
}

std::vector<CubeAxes::TextBox> CubeAxes::drawnTextBoxes(vtkRenderer* renderer)
{
    std::vector<TextBox> boxes;
    if (!GetVisibility())
        return boxes;
    for (int direction = 0; direction < 3; ++direction) {
        for (vtkAxisActor* axis : drawnAxes(direction, renderer)) {
            if (!axis->GetVisibility())
                continue;
            if (axis->GetLabelVisibility()) {
                vtkAxisFollower** followers = axis->GetLabelActors();
                for (int n = 0; n < axis->GetNumberOfLabelsBuilt(); ++n)
                    boxes.push_back(displayBox(followers[n], renderer));
            }
            if (axis->GetTitleVisibility())
                boxes.push_back(displayBox(axis->GetTitleActor(), renderer));
        }
    }
    return boxes;
}

} // namespace zv::Rendering
