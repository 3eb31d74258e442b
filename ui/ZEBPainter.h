#pragma once

#include "ui/ZEBDC.h"

#include <QImage>
#include <QPainter>
#include <QString>

#include <string>

// A QPainter over a drawing context, for what the pixel code does not draw itself: text,
// lines and paths. It paints straight into the context's 32-bit picture, in the context's
// logical coordinates and inside its clip box, at the picture's device pixel ratio.
class CZEBPainter final : public QPainter
{
public:
    explicit CZEBPainter(CZEBDC* pDC);
    ~CZEBPainter();
    CZEBPainter(const CZEBPainter&) = delete;
    CZEBPainter& operator=(const CZEBPainter&) = delete;

    // Draws with skin font nIndex of g_pSkin (the painter's font stays when there is none).
    void SelectSkinFont(int nIndex);

    // The picture wrapped, without copying, as a QImage of its device pixel ratio (a null
    // image without picture).
    static QImage WrapBitmap(CZEBBitmap* pBitmap);
    // Program texts (UTF-8, Windows line breaks) as Qt draws them.
    static QString ToQString(const std::string& strText);

    // Painters made since the program started (a test hook: a small repaint makes one only
    // for what shows in it).
    static long GetPaintersMade();

private:
    QImage m_image;
};
