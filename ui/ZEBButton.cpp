/*
 * Paints a push button by hand from a pointer-over flag that enter, leave, focus, enable and
 * activation events keep current. Each change of the flag or of a look setting asks for a repaint.
 * Background, border and text colours depend on whether the button is lit, meaning the pointer is
 * over it or it is pressed, and on whether it is pressed.
 */
#include "ui/ZEBButton.h"

#include <QMouseEvent>
#include <QPainter>

CZEBButton::CZEBButton(QWidget* pParent) : QPushButton(pParent)
{
    // Asks Qt for repaints when the pointer enters or leaves.
    setAttribute(Qt::WA_Hover);
}

CZEBButton::CZEBButton(const QString& strText, QWidget* pParent) : QPushButton(strText, pParent)
{
    setAttribute(Qt::WA_Hover);
}

void CZEBButton::SetFlat(bool bFlat)
{
    m_bFlat = bFlat;
    update();
}

void CZEBButton::SetDrawBorder(bool bDrawBorder)
{
    m_bDrawBorder = bDrawBorder;
    update();
}

void CZEBButton::SetDrawFocusRect(bool bFocusRect)
{
    m_bFocusRect = bFocusRect;
    update();
}

void CZEBButton::SetColors(const QColor& crOverBack, const QColor& crOverText,
                           const QColor& crAwayBack, const QColor& crAwayText)
{
    m_crOverBack = crOverBack;
    m_crOverText = crOverText;
    m_crAwayBack = crAwayBack;
    m_crAwayText = crAwayText;
    update();
}

void CZEBButton::SetPointerOver(bool bOver)
{
    // An unchanged state causes no repaint.
    if (m_bPointerOver == bOver)
        return;
    m_bPointerOver = bOver;
    update();
}

void CZEBButton::enterEvent(QEnterEvent* pEvent)
{
    QPushButton::enterEvent(pEvent);
    // Only an active window lights up its buttons, as a captured pointer would.
    if (window()->isActiveWindow() || isDown())
        SetPointerOver(true);
}

void CZEBButton::leaveEvent(QEvent* pEvent)
{
    QPushButton::leaveEvent(pEvent);
    SetPointerOver(false);
}

void CZEBButton::mouseDoubleClickEvent(QMouseEvent* pEvent)
{
    // A double click counts as one more single click.
    mousePressEvent(pEvent);
}

void CZEBButton::focusOutEvent(QFocusEvent* pEvent)
{
    QPushButton::focusOutEvent(pEvent);
    SetPointerOver(false);
}

void CZEBButton::changeEvent(QEvent* pEvent)
{
    QPushButton::changeEvent(pEvent);
    // A button that gets disabled, or whose window loses activation, goes dark even with the
    // pointer still over it.
    if (pEvent->type() == QEvent::EnabledChange ||
        (pEvent->type() == QEvent::ActivationChange && !window()->isActiveWindow()))
        SetPointerOver(false);
}

void CZEBButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    const bool bPressed = isDown();
    // A press with the pointer dragged off still counts as lit, so the lit colours stay while the
    // button is down.
    const bool bLit = m_bPointerOver || bPressed;
    const QRect rc = rect();

    const QColor crBack =
        bLit ? (m_crOverBack.isValid() ? m_crOverBack : pal.color(QPalette::Button))
             : (m_crAwayBack.isValid() ? m_crAwayBack : pal.color(QPalette::Button));
    painter.fillRect(rc, crBack);

    // Sunken while pressed (shadow top-left), raised otherwise (highlight top-left).
    if (!m_bFlat || (m_bDrawBorder && bLit))
    {
        // Non-flat buttons always get a border; flat ones get it only while lit with borders on.
        // Pressing swaps the light and dark edges.
        const QColor crTopLeft = bPressed ? pal.color(QPalette::Dark) : pal.color(QPalette::Light);
        const QColor crBottomRight =
            bPressed ? pal.color(QPalette::Light) : pal.color(QPalette::Dark);
        const QRect rcFrame =
            rc.adjusted(bPressed ? 1 : 0, bPressed ? 1 : 0, bPressed ? -1 : 0, bPressed ? -1 : 0);
        painter.setPen(crTopLeft);
        painter.drawLine(rcFrame.topLeft(), rcFrame.topRight());
        painter.drawLine(rcFrame.topLeft(), rcFrame.bottomLeft());
        painter.setPen(crBottomRight);
        painter.drawLine(rcFrame.bottomLeft(), rcFrame.bottomRight());
        painter.drawLine(rcFrame.topRight(), rcFrame.bottomRight());
    }

    painter.setFont(font());
    const int nFlags = Qt::AlignCenter | Qt::TextShowMnemonic;
    if (!isEnabled())
    {
        // Embossed: highlight one pixel right and down, shadow on top.
        painter.setPen(pal.color(QPalette::Light));
        painter.drawText(rc.translated(1, 1), nFlags, text());
        painter.setPen(pal.color(QPalette::Dark));
        painter.drawText(rc, nFlags, text());
    }
    else
    {
        const QColor crText =
            bLit ? (m_crOverText.isValid() ? m_crOverText : pal.color(QPalette::ButtonText))
                 : (m_crAwayText.isValid() ? m_crAwayText : pal.color(QPalette::ButtonText));
        painter.setPen(crText);
        // Pressed text moves one pixel right and down, matching the sunken frame.
        painter.drawText(bPressed ? rc.translated(1, 1) : rc, nFlags, text());
    }

    if (m_bFocusRect && hasFocus())
    {
        painter.setPen(QPen(pal.color(QPalette::WindowText), 1, Qt::DotLine));
        // drawRect's outline reaches one pixel past the rectangle's right and bottom, so 3 and -4
        // leave 3 free pixels on every side.
        painter.drawRect(rc.adjusted(3, 3, -4, -4));
    }
    if (!m_bFlat && isDefault())
    {
        painter.setPen(pal.color(QPalette::Shadow));
        // Default non-flat buttons get a dark outline on the widget's edge, drawn over the frame;
        // the -1 keeps the outline inside the widget.
        painter.drawRect(rc.adjusted(0, 0, -1, -1));
    }
}
