#pragma once

#include "ui/ZEBComboBoxItem.h"

#include <QComboBox>

#include <memory>
#include <vector>

// A drop-down list whose entries are CZEBComboBoxItem objects that measure and draw
// themselves, kept in ascending order of their sort keys. The list owns its items. The
// control holds one empty entry per item; entry i shows item i. User-interface thread only.
class CZEBComboBox : public QComboBox
{
public:
    explicit CZEBComboBox(QWidget* pParent = nullptr);
    ~CZEBComboBox() override;

    // Takes ownership of pItem and keeps the list sorted; returns its position.
    int AddItem(CZEBComboBoxItem* pItem);
    // Selects the first item whose data is nData; false (selection unchanged) when none has.
    bool SelectByData(int32_t nData);
    // Data of the item at nPosition (-1 when the list is empty or there is none).
    int32_t GetDataAt(int nPosition) const;
    // The item at nPosition, or nullptr; the list keeps owning it.
    CZEBComboBoxItem* GetItem(int nPosition) const;
    // Deletes every item and empties the control.
    void ResetContent();
    int GetItemCount() const { return int(m_items.size()); }
    // Height of every entry of the drop-down list (0: each item's own).
    void SetItemHeight(int nHeight);

    // Draws item nPosition into rc of the painter's device through an off-screen context,
    // as the drop-down list and the closed box both do.
    void DrawItem(QPainter* pPainter, const QRect& rc, int nPosition, bool bSelected) const;
    int GetItemHeight(int nPosition) const;

    // Tall enough for the tallest item.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* pEvent) override;

private:
    class CDelegate;
    // Gives every entry its item's accessible name: the entries themselves stay empty.
    void NameEntries();

    // In ascending order of sort key (a vector the list can reorder).
    std::vector<std::unique_ptr<CZEBComboBoxItem>> m_items;
    int m_nItemHeight = 0;
};
