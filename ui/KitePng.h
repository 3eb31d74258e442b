#pragma once

#include "ui/ZEBPng.h"

#include <QLabel>

// A picture by PNG resource id, drawn by the owning dialog at the control's top-left corner
// at its own size; -1 shows nothing. Its own window stays hidden. User-interface thread only.
class CKitePng : public QLabel
{
public:
    explicit CKitePng(QWidget* pParent = nullptr);

    // The picture is decoded once here, not at every paint.
    void SetImageId(int nId);
    int GetImageId() const { return m_nImageId; }

    // Hides the control's window and draws the picture into the dialog's composition.
    void Draw(CZEBDC* pDC);
    // Where Draw draws, in the dialog's client coordinates (empty without a picture).
    QRect GetDrawnRect() const;

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    int m_nImageId = -1;
    CZEBPng m_png;
};
