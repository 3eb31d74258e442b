#pragma once

#include "ui/ZEBDialog.h"
#include "ui/ZEBPng.h"

#include <memory>

// Base of the secondary dialogs: a tiled dark background (picture 170) and every child
// control drawn by the dialog into one off-screen picture, painted once. Plain static texts
// of the template are drawn in white. User-interface thread only.
class CKiteDialog : public CZEBDialog
{
public:
    CKiteDialog(const CZEBDialogTemplate& dialogTemplate, QWidget* pParent = nullptr);
    ~CKiteDialog() override;

    // Repaints a child's rectangle (taken 7 pixels higher at the top, for texts centred on
    // their top line).
    void RepaintChild(QWidget* pChild);

    // The client area as it is painted: tiles, then the children, at dRatio pixels a unit
    // (the paints use the window's device pixel ratio).
    std::unique_ptr<CZEBBitmap> Compose(double dRatio = 1.0);

    // Draws every child of pDialog that the dialog draws, in window order: CKiteText with
    // text, CKitePng, CKiteButton, and (with bPlainStatics) template static texts in white.
    // Texts, pictures and buttons that lie outside the context's clip box are left out
    // (nothing of theirs would show), so a small repaint shapes no text outside it.
    static void DrawChildren(QWidget* pDialog, CZEBDC* pDC, bool bPlainStatics);

protected:
    bool OnInitDialog() override;
    void paintEvent(QPaintEvent* pEvent) override;

private:
    static void DrawPlainStatic(QWidget* pStatic, CZEBDC* pDC);

    CZEBPng m_tile;
};
