#include "ui/KiteTextExtent.h"

#include <QFontMetrics>

#include <algorithm>

namespace
{
long s_nMeasured = 0;
} // namespace

const QRect& CKiteTextExtent::Get(const QFont& font, const QRect& rcBox, int nFlags,
                                  const QString& strText)
{
    if (m_bValid && nFlags == m_nFlags && rcBox == m_rcBox && strText == m_strText &&
        font == m_font)
        return m_rcInk;
    const QFontMetrics metrics(font);
    // A quarter line on every side is more than any glyph of the skin's fonts reaches past its
    // box, and a line more below covers a word wrapped otherwise at another pixel ratio; being
    // generous costs only a text drawn now and then without need.
    const int nMargin = std::max(2, metrics.height() / 4);
    m_rcInk = metrics.boundingRect(rcBox, nFlags, strText)
                  .adjusted(-nMargin, -nMargin, nMargin, nMargin + metrics.height());
    m_font = font;
    m_rcBox = rcBox;
    m_nFlags = nFlags;
    m_strText = strText;
    m_bValid = true;
    ++s_nMeasured;
    return m_rcInk;
}

long CKiteTextExtent::GetMeasureCount()
{
    return s_nMeasured;
}
