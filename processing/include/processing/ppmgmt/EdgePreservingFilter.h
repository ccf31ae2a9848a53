#pragma once

// An edge-preserving filter stage: previews the Perona-Malik filter after the pipeline's current
// step and asks the pipeline to append it. The conduction threshold is given as a fraction of
// the largest gradient norm of the latest input, measured on each input as it arrives. A preview
// is delivered once per onCompute. Lives on the user-interface thread.

#include <processing/ppmgmt/Listener.h>
#include <processing/ppmgmt/PostProcessing.h>

#include <algochain/parameters/PeronaMalik.h>

#include <QMetaObject>

#include <cmath>
#include <cstddef>

#include <memory>

namespace zv::postprocessing {

class EdgePreservingFilter : public PostProcessing
{
    Q_OBJECT

public:
    ~EdgePreservingFilter() override;

    /// The square root of the largest sum of squared differences between an inner pixel and its
    /// four neighbours, in single precision; 0 below 3 rows or columns.
    template <class T>
    static float gradientNorm(const T* plane, int rows, int columns);
    float maxGradNorm() const;

signals:
    void resetPostProcessingUi();

public slots:
    void unsetChain() override;
    void setChain(std::shared_ptr<zv::processing::Chain> chain) override;
    void setFrameProcessor(std::shared_ptr<zv::processing::FrameProcessor> frameProcessor) override;
    void selfInsertAfterStep(zv::processing::StepIdentifier::IdPtr step) override;
    void replaceDependency(zv::processing::StepIdentifier::IdPtr dependencyToRemove,
                           zv::processing::StepIdentifier::IdPtr dependencyToAdd) override;
    /// Appends the filter: t iterations, k threshold percent x the largest gradient norm, sigma.
    void onApply(int t, float percent, float sigma);
    /// Previews the filter with those settings.
    void onCompute(int t, float percent, float sigma);

protected:
    EdgePreservingFilter();

    void attach_listeners();
    void detach_listeners();
    /// Runs on each delivered input: measures it, then resets the controls.
    void on_input(const boost::any& input);

    std::shared_ptr<processing::Chain> m_chain;
    std::shared_ptr<processing::FrameProcessor> m_frameProcessor;
    std::unique_ptr<Listener> m_previewListener;
    std::unique_ptr<Listener> m_inputListener;
    QMetaObject::Connection m_previewConnection;
    processing::StepIdentifier::IdPtr m_inputStep = nullptr;
    processing::StepIdentifier::IdPtr m_filterStep = nullptr;
    bool m_listenersDetached = true;
    float m_maxGradNorm = 1.0f;

private:
    virtual void create_specific_connections() = 0;
    /// Measures the delivered input; throws for an input without elements.
    virtual void compute_max_grad_norm(const boost::any& input) = 0;

    algochain::parameters::PeronaMalik filter_parameters(int t, float percent, float sigma) const;
    void forget_removed_step(zv::processing::StepIdentifier::IdPtr step);

    QMetaObject::Connection m_stepRemoved;
    /// The frame processor the preview listener is registered at.
    std::shared_ptr<processing::FrameProcessor> m_previewProcessor;
};

template <class T>
float EdgePreservingFilter::gradientNorm(const T* plane, int rows, int columns)
{
    if (rows < 3 || columns < 3) {
        return 0.0f;
    }
    float largest = 0.0f;
    for (int row = 1; row < rows - 1; ++row) {
        const T* line = plane + static_cast<size_t>(row) * static_cast<size_t>(columns);
        const T* above = line - columns;
        const T* below = line + columns;
        for (int column = 1; column < columns - 1; ++column) {
            const float p = static_cast<float>(line[column]);
            const float left = p - static_cast<float>(line[column - 1]);
            const float right = p - static_cast<float>(line[column + 1]);
            const float up = p - static_cast<float>(above[column]);
            const float down = p - static_cast<float>(below[column]);
            const float sum = left * left + right * right + up * up + down * down;
            largest = sum > largest ? sum : largest;
        }
    }
    return std::sqrt(largest);
}

} // namespace zv::postprocessing
