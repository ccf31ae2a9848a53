#pragma once

// The scene of one renderer: fourteen counted references and the extents of the current volume.

#include "rendering/CubeAxes.h"
#include "rendering/VtkRenderer.h"

#include <vtkActor.h>
#include <vtkCubeSource.h>
#include <vtkCutter.h>
#include <vtkImageImport.h>
#include <vtkOutlineFilter.h>
#include <vtkPolyDataMapper.h>
#include <vtkRenderer.h>
#include <vtkSmartPointer.h>
#include <vtkSmartVolumeMapper.h>
#include <vtkTextActor.h>
#include <vtkVolume.h>
#include <vtkVolumeProperty.h>

namespace zv::Rendering {

/// Members are released in reverse order of declaration: the renderer first, the importer last.
struct VtkRenderer::PrivateBaseData
{
    /// Wraps the renderer's own voxel buffer as image data.
    vtkSmartPointer<vtkImageImport> importer;
    /// Input: the importer's output image data (not a pipeline connection).
    vtkSmartPointer<vtkSmartVolumeMapper> volumeMapper;
    vtkSmartPointer<vtkVolumeProperty> volumeProperty;
    vtkSmartPointer<vtkVolume> volume;
    /// The box of the volume's physical size.
    vtkSmartPointer<vtkCubeSource> cubeSource;
    vtkSmartPointer<CubeAxes> cubeAxes;
    vtkSmartPointer<vtkOutlineFilter> outlineFilter;
    vtkSmartPointer<vtkPolyDataMapper> outlineMapper;
    vtkSmartPointer<vtkActor> outlineActor;
    /// Intersection of the cutting plane with the box.
    vtkSmartPointer<vtkCutter> cutter;
    vtkSmartPointer<vtkPolyDataMapper> cutMapper;
    vtkSmartPointer<vtkActor> cutActor;
    /// The time caption.
    vtkSmartPointer<vtkTextActor> textActor;
    vtkSmartPointer<vtkRenderer> renderer;
    /// The extents of a scene that never had a volume; its box is twice as deep.
    static constexpr int DEFAULT_SIZE_Z = 96;
    static constexpr int DEFAULT_SIZE_Y = 512;
    static constexpr int DEFAULT_SIZE_X = 512;
    int sizeZ = DEFAULT_SIZE_Z;
    int sizeY = DEFAULT_SIZE_Y;
    int sizeX = DEFAULT_SIZE_X;
};

} // namespace zv::Rendering
