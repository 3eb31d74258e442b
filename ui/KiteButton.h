#pragma once

#include "ui/ZEBPng.h"

#include <QPushButton>

#include <array>

// A picture button drawn by the owning dialog: the picture under a white label, a fainter
// copy while the pointer is over it or it is pressed (then one pixel right and down), the
// faintest while disabled; a black and white dashed mark while it has the keyboard focus.
// Space and Enter show the pressed look as the pointer does. The widget itself paints nothing; it
// takes the pointer and asks its parent to repaint its rectangle. User-interface thread only.
class CKiteButton : public QPushButton
{
public:
    explicit CKiteButton(QWidget* pParent = nullptr);

    // Loads picture nId four times: as it is, and with every alpha value divided by 1.2, 1.5
    // and 2.5 (truncated).
    void SetImage(int nId);
    // One of the four copies (0 as loaded ... 3 faintest).
    const CZEBPng& GetImage(int nCopy) const { return m_images[std::size_t(nCopy)]; }

    // Draws the button into its parent's composition, only while it is not hidden.
    void Draw(CZEBDC* pDC);

    bool IsPressed() const { return m_bPressed; }
    bool IsPointerOver() const { return m_bPointerOver; }

protected:
    void paintEvent(QPaintEvent*) override {}
    void enterEvent(QEnterEvent* pEvent) override;
    void mouseMoveEvent(QMouseEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;
    void mousePressEvent(QMouseEvent* pEvent) override;
    void mouseReleaseEvent(QMouseEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;
    void keyPressEvent(QKeyEvent* pEvent) override;
    void focusInEvent(QFocusEvent* pEvent) override;
    void focusOutEvent(QFocusEvent* pEvent) override;

private:
    void TrackPointer(const QPointF& ptLocal);
    void UpdatePressed();
    void RepaintInParent();
    void DrawFocusMark(CZEBDC* pDC) const;

    std::array<CZEBPng, 4> m_images;
    bool m_bPressed = false;
    bool m_bPointerOver = false;
    QRect m_rc; // in the parent's coordinates, refreshed at every draw
};
