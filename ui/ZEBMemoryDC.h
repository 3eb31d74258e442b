#pragma once

#include "ui/ZEBDC.h"

#include <memory>

// Flicker-free drawing: an off-screen context over a rectangle of a target context, in the
// target's coordinates. Everything drawn is copied onto the target in one go when the
// memory context is destroyed.
class CZEBMemoryDC : public CZEBDC
{
public:
    // Covers rc of the target, or its whole clip box when rc is empty. The off-screen picture
    // starts white.
    explicit CZEBMemoryDC(CZEBDC* pTarget, const CZEBRect& rc = {});
    ~CZEBMemoryDC() override;

    const CZEBRect& GetRect() const { return m_rc; }

private:
    CZEBDC* m_pTarget;
    CZEBRect m_rc;
    std::unique_ptr<CZEBBitmap> m_pBitmap;
};
