#pragma once

// The page that chooses a range of items (frames of a time series, slices of a volume): the
// current item, all items, or from, to and (frames only) stride. The form "RangePage" is built
// once; each entry re-reads the exporter's range record through the operations a subclass
// implements, and only validatePage writes the choice back.
//
// Threads: GUI thread.

#include <QString>
#include <QWizardPage>

#include <memory>

namespace Ui {
class RangePage;
}

namespace zv::export_core::gui {

class RangePage : public QWizardPage
{
public:
    /// itemName names one item in the texts ("Frame", "Slice").
    RangePage(QWidget* parent, const QString& itemName);
    ~RangePage() override;

    void initializePage() override;
    bool validatePage() override;

protected:
    /// 0 the current item, 1 all items, 2 a range.
    virtual int rangeMode() const = 0;
    /// As shown to the user.
    virtual int currentItem() const = 0;
    virtual int firstItem() const = 0;
    virtual int lastItem() const = 0;
    /// Each stores the choice and returns the exporter's confirmation.
    virtual bool selectCurrent() = 0;
    virtual bool selectAll() = 0;
    virtual bool selectRange(int from, int to, int stride) = 0;
    virtual bool hasStride() const = 0;
    virtual int initialStride() const = 0;

private:
    /// The spin boxes are editable only with the range chosen.
    void updateRangeEnabled();

    std::unique_ptr<::Ui::RangePage> m_form;
    QString m_itemName;
};

} // namespace zv::export_core::gui
