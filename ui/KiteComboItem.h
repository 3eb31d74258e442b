#pragma once

#include "ui/ZEBComboBoxItem.h"
#include "ui/ZEBPng.h"

#include <string>

// A language in the language list: its flag and its name, sorted and selected by the
// Windows language id.
class CKiteComboItem : public CZEBComboBoxItem
{
public:
    CKiteComboItem(std::string strDisplayName, int32_t nLanguageId);

    void Draw(CZEBDC* pDC, int nLeft, int nTop, int nRight, int nBottom, bool bSelected,
              int nReserved, bool bIsLast) override;
    int32_t GetData() const override { return m_nLanguageId; }
    int64_t GetSortKey() const override { return m_nLanguageId; }
    int GetHeight() const override { return 25; }
    std::string GetAccessibleName() const override { return m_strDisplayName; }

    const std::string& GetDisplayName() const { return m_strDisplayName; }
    // The flag picture of a language id (152 for languages without a flag of their own).
    static int GetFlagId(int32_t nLanguageId);

private:
    std::string m_strDisplayName;
    int32_t m_nLanguageId;
    CZEBPng m_flag; // decoded on first draw
};
