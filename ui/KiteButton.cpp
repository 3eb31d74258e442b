/*
 * Keeps a button's look in m_bPressed and m_bPointerOver, fed by pointer, key, focus and
 * enabled-state events, and asks the parent to repaint the button's rectangle whenever the look
 * changes. The parent then calls Draw, which picks one of the four copies SetImage made and adds
 * the focus mark and label. The widget paints nothing itself, so each change in look must go
 * through RepaintInParent.
 */
#include "ui/KiteButton.h"

#include "ui/ZEBPainter.h"

#include <QEnterEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPen>

CKiteButton::CKiteButton(QWidget* pParent) : QPushButton(pParent)
{
    // Tracking delivers moves while no mouse button is held, so the pointer-over look follows the
    // pointer.
    setMouseTracking(true);
    setFlat(true);
    // Pressed by the pointer, Space or Enter alike.
    connect(this, &QAbstractButton::pressed, this, [this] { UpdatePressed(); });
    connect(this, &QAbstractButton::released, this, [this] { UpdatePressed(); });
}

void CKiteButton::SetImage(int nId)
{
    static constexpr double kFades[4] = {1.0, 1.2, 1.5, 2.5};
    for (std::size_t i = 0; i < m_images.size(); ++i)
    {
        CZEBPng& png = m_images[i];
        png.LoadFromResource(nId);
        if (i != 0)
            png.Fade(kFades[i]);
    }
    m_rc = geometry();
}

void CKiteButton::Draw(CZEBDC* pDC)
{
    if (isHidden())
        return;
    m_rc = geometry();
    // The label starts five pixels below the button's top.
    QRect rcText = m_rc.adjusted(0, 5, 0, 0);
    const int nWidth = m_rc.width();
    const int nHeight = m_rc.height();
    // Disabled wins over pressed, and pressed over pointer-over.
    if (!isEnabled())
        m_images[3].Draw(pDC, m_rc.left(), m_rc.top(), nWidth, nHeight);
    else if (m_bPressed)
    {
        m_images[1].Draw(pDC, m_rc.left() + 1, m_rc.top() + 1, nWidth, nHeight);
        rcText.translate(1, 1);
    }
    else if (m_bPointerOver)
        m_images[1].Draw(pDC, m_rc.left(), m_rc.top(), nWidth, nHeight);
    else
        m_images[0].Draw(pDC, m_rc.left(), m_rc.top(), nWidth, nHeight);

    if (hasFocus())
        DrawFocusMark(pDC);
    if (text().isEmpty())
        return;
    CZEBPainter painter(pDC);
    if (!painter.isActive())
        return;
    painter.SelectSkinFont(4);
    painter.setPen(Qt::white);
    painter.drawText(rcText, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, text());
}

void CKiteButton::DrawFocusMark(CZEBDC* pDC) const
{
    CZEBPainter painter(pDC);
    if (!painter.isActive())
        return;
    // White under black dashes: seen on the light main window and the dark dialogs alike.
    const QRect rc = m_rc.adjusted(1, 1, -2, -2);
    // For a button at (10,10) sized 80x24 the rectangle runs from 11 to 87; Qt strokes one pixel
    // past its right and bottom, so the mark sits one pixel inside every edge.
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(rc);
    painter.setPen(QPen(Qt::black, 1, Qt::DashLine));
    painter.drawRect(rc);
}

void CKiteButton::keyPressEvent(QKeyEvent* pEvent)
{
    // Enter shows the pressed look for a moment before the click, as Space does while held.
    if ((pEvent->key() == Qt::Key_Return || pEvent->key() == Qt::Key_Enter) &&
        pEvent->modifiers() == Qt::NoModifier && !pEvent->isAutoRepeat() && isEnabled())
    {
        // animateClick holds the button down briefly before clicking, and the pressed and released
        // connections repaint that look.
        animateClick();
        return;
    }
    QPushButton::keyPressEvent(pEvent);
}

void CKiteButton::focusInEvent(QFocusEvent* pEvent)
{
    QPushButton::focusInEvent(pEvent);
    // The focus mark is drawn by the parent, so gaining or losing focus needs a parent repaint.
    RepaintInParent();
}

void CKiteButton::focusOutEvent(QFocusEvent* pEvent)
{
    QPushButton::focusOutEvent(pEvent);
    RepaintInParent();
}

void CKiteButton::RepaintInParent()
{
    if (QWidget* pParent = parentWidget())
        pParent->update(geometry());
}

void CKiteButton::TrackPointer(const QPointF& ptLocal)
{
    const bool bOver = rect().contains(ptLocal.toPoint());
    const bool bPressed = isDown();
    // Repaints only when either state changed, so moves within the button cost nothing.
    if (bOver == m_bPointerOver && bPressed == m_bPressed)
        return;
    m_bPointerOver = bOver;
    m_bPressed = bPressed;
    RepaintInParent();
}

void CKiteButton::UpdatePressed()
{
    if (isDown() == m_bPressed)
        return;
    m_bPressed = isDown();
    RepaintInParent();
}

void CKiteButton::enterEvent(QEnterEvent* pEvent)
{
    QPushButton::enterEvent(pEvent);
    TrackPointer(pEvent->position());
}

void CKiteButton::mouseMoveEvent(QMouseEvent* pEvent)
{
    QPushButton::mouseMoveEvent(pEvent);
    // Runs after the base handler so isDown() already reflects this event, such as a held button
    // the pointer was dragged off.
    TrackPointer(pEvent->position());
}

void CKiteButton::leaveEvent(QEvent* pEvent)
{
    QPushButton::leaveEvent(pEvent);
    // Leaving clears only the pointer-over state; the pressed state follows isDown through the
    // other handlers.
    if (!m_bPointerOver)
        return;
    m_bPointerOver = false;
    RepaintInParent();
}

void CKiteButton::mousePressEvent(QMouseEvent* pEvent)
{
    QPushButton::mousePressEvent(pEvent);
    UpdatePressed();
}

void CKiteButton::mouseReleaseEvent(QMouseEvent* pEvent)
{
    QPushButton::mouseReleaseEvent(pEvent);
    UpdatePressed();
}

void CKiteButton::changeEvent(QEvent* pEvent)
{
    QPushButton::changeEvent(pEvent);
    // Enabling or disabling switches to or from the faintest copy.
    if (pEvent->type() == QEvent::EnabledChange)
        RepaintInParent();
}
