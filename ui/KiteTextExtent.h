#pragma once

#include <QFont>
#include <QRect>
#include <QString>

// Where a text drawn by QPainter::drawText(rcBox, nFlags, strText) in a font can leave ink,
// kept between paints: the text is shaped again only when its text, font, box or flags change,
// so a paint can leave out the texts outside its clip without shaping them. The extent is the
// text's bounding box widened by a margin for glyphs that reach past their advance (italic
// overhangs, antialiased edges): drawing a text whose extent misses the clip changes no pixel.
// User-interface thread only.
class CKiteTextExtent
{
public:
    const QRect& Get(const QFont& font, const QRect& rcBox, int nFlags, const QString& strText);

    // Texts measured since the program started, by every extent (a test hook: a small
    // repaint of unchanged texts measures none).
    static long GetMeasureCount();

private:
    QFont m_font;
    QRect m_rcBox;
    int m_nFlags = 0;
    QString m_strText;
    QRect m_rcInk;
    bool m_bValid = false;
};
