/*
 * Holds a PNG picture chosen by resource id for the owning dialog to draw, keeping the control's
 * own window hidden; the picture is loaded only when the id changes.
 */
#include "ui/KitePng.h"

#include "ui/KiteAccessible.h"

CKitePng::CKitePng(QWidget* pParent) : QLabel(pParent)
{
    InstallKiteAccessibility();
    QLabel::setVisible(false);
}

void CKitePng::SetImageId(int nId)
{
    // Same id: nothing is reloaded.
    if (nId == m_nImageId)
        return;
    m_nImageId = nId;
    if (nId == -1)
        m_png = CZEBPng();
    else
        m_png.LoadFromResource(nId);
}

void CKitePng::Draw(CZEBDC* pDC)
{
    QLabel::setVisible(false);
    if (m_nImageId != -1)
        m_png.Draw(pDC, geometry().left(), geometry().top());
}

QRect CKitePng::GetDrawnRect() const
{
    if (m_nImageId == -1 || m_png.IsEmpty())
        return {};
    return QRect(geometry().topLeft(), QSize(m_png.GetWidth(), m_png.GetHeight()));
}
