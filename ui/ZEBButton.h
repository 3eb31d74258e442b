#pragma once

#include <QColor>
#include <QPushButton>

// A flat push button that draws itself: no border while the pointer is away, a raised
// border under the pointer, a sunken one while pressed, embossed text when disabled.
// User-interface thread only.
class CZEBButton : public QPushButton
{
public:
    explicit CZEBButton(QWidget* pParent = nullptr);
    CZEBButton(const QString& strText, QWidget* pParent = nullptr);

    void SetFlat(bool bFlat);
    void SetDrawBorder(bool bDrawBorder);
    void SetDrawFocusRect(bool bFocusRect);
    // Background and text colours while the pointer is over the button (or it is pressed)
    // and while it is away; invalid colours mean the system's button colours.
    void SetColors(const QColor& crOverBack, const QColor& crOverText, const QColor& crAwayBack,
                   const QColor& crAwayText);
    bool IsPointerOver() const { return m_bPointerOver; }

protected:
    void paintEvent(QPaintEvent* pEvent) override;
    void enterEvent(QEnterEvent* pEvent) override;
    void leaveEvent(QEvent* pEvent) override;
    void mouseDoubleClickEvent(QMouseEvent* pEvent) override;
    void focusOutEvent(QFocusEvent* pEvent) override;
    void changeEvent(QEvent* pEvent) override;

private:
    void SetPointerOver(bool bOver);

    bool m_bFlat = true;
    bool m_bDrawBorder = true;
    bool m_bFocusRect = false;
    bool m_bPointerOver = false;
    QColor m_crOverBack, m_crOverText, m_crAwayBack, m_crAwayText;
};
