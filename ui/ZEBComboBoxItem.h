#pragma once

#include "ui/ZEBDC.h"

#include <cstdint>
#include <string>

// An entry of a CZEBComboBox: it draws itself, and carries the value its owner selects by
// and the key the list sorts by.
class CZEBComboBoxItem
{
public:
    CZEBComboBoxItem() = default;
    CZEBComboBoxItem(const CZEBComboBoxItem&) = delete;
    CZEBComboBoxItem& operator=(const CZEBComboBoxItem&) = delete;
    virtual ~CZEBComboBoxItem() = default;

    // Draws the item into the rectangle (left, top) to (right, bottom) of the context.
    virtual void Draw(CZEBDC* pDC, int nLeft, int nTop, int nRight, int nBottom, bool bSelected,
                      int nReserved, bool bIsLast) = 0;
    virtual int32_t GetData() const = 0;
    virtual int64_t GetSortKey() const = 0;
    virtual int GetHeight() const = 0;
    // What a screen reader says for the item (UTF-8); empty for an item without words.
    virtual std::string GetAccessibleName() const { return {}; }

    // The item's selected state, set just before each Draw.
    int m_nSelected = 0;
};
