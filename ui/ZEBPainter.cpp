/*
 * Wraps the context's picture in a QImage without copying and paints into it with QPainter. The
 * painter is shifted by the window origin and clipped to the device clip box converted back to
 * logical units. It is ended in the destructor, and a count of the painters begun is kept for
 * tests.
 */
#include "ui/ZEBPainter.h"

#include "ui/ZEBSkin.h"

namespace
{
long s_nPaintersMade = 0;
} // namespace

CZEBPainter::CZEBPainter(CZEBDC* pDC)
    : m_image(WrapBitmap(pDC != nullptr ? pDC->GetBitmap() : nullptr))
{
    // Without a picture, or with an empty one, the painter is never begun and is not counted.
    if (m_image.isNull())
        return;
    ++s_nPaintersMade;
    begin(&m_image);
    translate(-pDC->GetWindowOrgX(), -pDC->GetWindowOrgY());
    // The clip in logical units; at a higher ratio the painter draws text and lines at the
    // picture's own resolution.
    const CZEBRect rcClip = pDC->GetDeviceClipBox();
    const double dRatio = pDC->GetDevicePixelRatio();
    // The device clip is divided back by the ratio because the QImage carries that ratio and the
    // painter works in logical units.
    setClipRect(QRectF(rcClip.left / dRatio, rcClip.top / dRatio, rcClip.Width() / dRatio,
                       rcClip.Height() / dRatio));
}

CZEBPainter::~CZEBPainter()
{
    if (isActive())
        end();
}

void CZEBPainter::SelectSkinFont(int nIndex)
{
    if (g_pSkin != nullptr && g_pSkin->GetFont(nIndex) != nullptr)
        setFont(*g_pSkin->GetFont(nIndex));
}

QImage CZEBPainter::WrapBitmap(CZEBBitmap* pBitmap)
{
    if (pBitmap == nullptr || pBitmap->GetWidth() == 0 || pBitmap->GetHeight() == 0)
        return {};
    QImage image(reinterpret_cast<uchar*>(pBitmap->GetBits()), pBitmap->GetWidth(),
                 pBitmap->GetHeight(), pBitmap->GetStride(), QImage::Format_RGB32);
    image.setDevicePixelRatio(pBitmap->GetDevicePixelRatio());
    return image;
}

QString CZEBPainter::ToQString(const std::string& strText)
{
    QString str = QString::fromUtf8(strText.data(), qsizetype(strText.size()));
    // Each Windows line break becomes a single newline so that it counts as one break.
    str.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return str;
}

long CZEBPainter::GetPaintersMade()
{
    return s_nPaintersMade;
}
