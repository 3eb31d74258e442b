/*
 * Lays an owned off-screen picture over a rectangle of the target, with the window origin at the
 * rectangle's top-left so that drawing uses the target's coordinates. The destructor copies the
 * picture onto the target with BitBlt and then deselects it.
 */
#include "ui/ZEBMemoryDC.h"

CZEBMemoryDC::CZEBMemoryDC(CZEBDC* pTarget, const CZEBRect& rc)
    : m_pTarget(pTarget), m_rc(rc.IsEmpty() && pTarget != nullptr ? pTarget->GetClipBox() : rc),
      m_pBitmap(std::make_unique<CZEBBitmap>(m_rc.Width(), m_rc.Height()))
{
    SelectBitmap(m_pBitmap.get());
    SetWindowOrg(m_rc.left, m_rc.top);
}

CZEBMemoryDC::~CZEBMemoryDC()
{
    if (m_pTarget != nullptr)
        m_pTarget->BitBlt(m_rc.left, m_rc.top, m_rc.Width(), m_rc.Height(), *this, m_rc.left,
                          m_rc.top);
    SelectBitmap(nullptr);
}
