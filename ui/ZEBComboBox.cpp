/*
 * Backs a combo box with a sorted vector of self-drawing items. The Qt model mirrors the vector
 * with one empty entry per item, so positions in both agree. A delegate routes the drop-down
 * list's painting and sizing to DrawItem and GetItemHeight. paintEvent draws the current item in
 * the closed box through the same DrawItem, which renders into an off-screen picture before
 * copying it to the screen.
 */
#include "ui/ZEBComboBox.h"

#include "ui/ZEBBitmapDC.h"
#include "ui/ZEBPainter.h"

#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QStyledItemDelegate>

#include <algorithm>

// Lets the items draw the entries of the drop-down list.
class CZEBComboBox::CDelegate : public QStyledItemDelegate
{
public:
    explicit CDelegate(CZEBComboBox* pBox) : QStyledItemDelegate(pBox), m_pBox(pBox) {}

    void paint(QPainter* pPainter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override
    {
        // Only the row and the selected state reach the item; the style's own item drawing is
        // bypassed.
        m_pBox->DrawItem(pPainter, option.rect, index.row(),
                         option.state.testFlag(QStyle::State_Selected));
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The width comes from the view; the height is the fixed item height or the item's own.
        return {option.rect.width(), m_pBox->GetItemHeight(index.row())};
    }

private:
    CZEBComboBox* m_pBox;
};

CZEBComboBox::CZEBComboBox(QWidget* pParent) : QComboBox(pParent)
{
    setItemDelegate(new CDelegate(this));
    setEditable(false);
}

CZEBComboBox::~CZEBComboBox() = default;

int CZEBComboBox::AddItem(CZEBComboBoxItem* pItem)
{
    if (pItem == nullptr)
        return -1;
    // Kept as a pointer because the insertion can shift its position.
    CZEBComboBoxItem* pSelected = GetItem(currentIndex());
    // After the last item of an equal or lower key: the list stays sorted.
    const auto it = std::upper_bound(m_items.begin(), m_items.end(), pItem->GetSortKey(),
                                     [](int64_t nKey, const std::unique_ptr<CZEBComboBoxItem>& p)
                                     { return nKey < p->GetSortKey(); });
    // Example: with keys 1, 3, 3, 5, a new key 3 goes to position 3, after both 3s.
    const int nPosition = int(it - m_items.begin());
    m_items.insert(it, std::unique_ptr<CZEBComboBoxItem>(pItem));
    // The entries are all empty, so one more at the end keeps them aligned; only the
    // selection has to follow its item.
    blockSignals(true);
    addItem(QString());
    if (pSelected != nullptr)
    {
        for (int i = 0; i < GetItemCount(); ++i)
        {
            if (m_items[std::size_t(i)].get() == pSelected)
                setCurrentIndex(i);
        }
    }
    else
    {
        // Adding to an empty box makes Qt select entry 0; this keeps nothing selected.
        setCurrentIndex(-1);
    }
    NameEntries();
    blockSignals(false);
    update();
    return nPosition;
}

void CZEBComboBox::NameEntries()
{
    for (int i = 0; i < GetItemCount(); ++i)
        setItemData(i, QString::fromStdString(m_items[std::size_t(i)]->GetAccessibleName()),
                    Qt::AccessibleTextRole);
}

bool CZEBComboBox::SelectByData(int32_t nData)
{
    for (int i = 0; i < GetItemCount(); ++i)
    {
        if (m_items[std::size_t(i)]->GetData() == nData)
        {
            setCurrentIndex(i);
            return true;
        }
    }
    return false;
}

int32_t CZEBComboBox::GetDataAt(int nPosition) const
{
    const CZEBComboBoxItem* pItem = GetItem(nPosition);
    return pItem != nullptr ? pItem->GetData() : -1;
}

CZEBComboBoxItem* CZEBComboBox::GetItem(int nPosition) const
{
    if (nPosition < 0 || nPosition >= GetItemCount())
        return nullptr;
    return m_items[std::size_t(nPosition)].get();
}

void CZEBComboBox::ResetContent()
{
    blockSignals(true);
    // Blocked so emptying the list reports no change of selection.
    clear();
    blockSignals(false);
    m_items.clear();
}

void CZEBComboBox::SetItemHeight(int nHeight)
{
    // Negative heights count as 0, which means each item's own height.
    m_nItemHeight = std::max(nHeight, 0);
    updateGeometry();
    // A fixed-height box follows its item height, as an owner-drawn list does.
    resize(width(), sizeHint().height());
}

int CZEBComboBox::GetItemHeight(int nPosition) const
{
    if (m_nItemHeight > 0)
        return m_nItemHeight;
    const CZEBComboBoxItem* pItem = GetItem(nPosition);
    return pItem != nullptr ? pItem->GetHeight() : 0;
}

QSize CZEBComboBox::sizeHint() const
{
    QSize size = QComboBox::sizeHint();
    int nTallest = m_nItemHeight;
    // The items are asked only when there is no fixed height. Example: items 20 and 24 high make
    // the box at least 30 high, the 6 leaving room for the frame.
    for (int i = 0; m_nItemHeight == 0 && i < GetItemCount(); ++i)
        nTallest = std::max(nTallest, GetItemHeight(i));
    size.setHeight(std::max(size.height(), nTallest + 6));
    return size;
}

void CZEBComboBox::DrawItem(QPainter* pPainter, const QRect& rc, int nPosition,
                            bool bSelected) const
{
    CZEBComboBoxItem* pItem = GetItem(nPosition);
    if (pItem == nullptr || rc.isEmpty())
        return;
    // Off screen: a picture of the rectangle's size whose origin is the rectangle's corner, at
    // the device's pixel ratio.
    const QPaintDevice* pDevice = pPainter->device();
    // Example: a 100 x 20 rectangle on a screen of ratio 1.5 gives a 150 x 30 pixel picture.
    CZEBBitmapDC dc(rc.width(), rc.height(),
                    pDevice != nullptr ? pDevice->devicePixelRatioF() : 1.0);
    // Moving the origin to the rectangle's corner lets the item draw in the painter's coordinates.
    dc.SetWindowOrg(rc.left(), rc.top());
    pItem->m_nSelected = bSelected ? 1 : 0;
    pItem->Draw(&dc, rc.left(), rc.top(), rc.left() + rc.width(), rc.top() + rc.height(), bSelected,
                0, nPosition + 1 == GetItemCount());
    pPainter->drawImage(rc.topLeft(), CZEBPainter::WrapBitmap(dc.GetBitmap()));
}

void CZEBComboBox::paintEvent(QPaintEvent*)
{
    // The frame and arrow as the style draws them, then the current item in the edit field.
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // Clearing the style's text and icon leaves it only the frame and arrow, so the item alone
    // fills the edit field.
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.fillRect(rect(), palette().color(QPalette::Base));
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    const QRect rcEdit =
        style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    // With no current item, GetItem returns null and DrawItem draws nothing.
    DrawItem(&painter, rcEdit, currentIndex(), false);
}
