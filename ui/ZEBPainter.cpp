#include "ui/ZEBPainter.h"

#include "ui/ZEBSkin.h"

CZEBPainter::CZEBPainter(CZEBDC* pDC)
    : m_image(WrapBitmap(pDC != nullptr ? pDC->GetBitmap() : nullptr))
{
    if (m_image.isNull())
        return;
    begin(&m_image);
    translate(-pDC->GetWindowOrgX(), -pDC->GetWindowOrgY());
    const CZEBRect rcClip = pDC->GetClipBox();
    setClipRect(QRect(rcClip.left, rcClip.top, rcClip.Width(), rcClip.Height()));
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
    return QImage(reinterpret_cast<uchar*>(pBitmap->GetBits()), pBitmap->GetWidth(),
                  pBitmap->GetHeight(), pBitmap->GetStride(), QImage::Format_RGB32);
}

QString CZEBPainter::ToQString(const std::string& strText)
{
    QString str = QString::fromUtf8(strText.data(), qsizetype(strText.size()));
    str.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return str;
}
