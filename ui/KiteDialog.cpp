#include "ui/KiteDialog.h"

#include "ui/KiteButton.h"
#include "ui/KitePng.h"
#include "ui/KiteText.h"
#include "ui/ZEBBitmapDC.h"
#include "ui/ZEBPainter.h"
#include "ui/ZEBSkin.h"

#include <QFontMetrics>
#include <QLabel>
#include <QPainter>

CKiteDialog::CKiteDialog(const CZEBDialogTemplate& dialogTemplate, QWidget* pParent)
    : CZEBDialog(dialogTemplate, pParent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

CKiteDialog::~CKiteDialog() = default;

bool CKiteDialog::OnInitDialog()
{
    CZEBDialog::OnInitDialog();
    CZEBSkin::ApplyControlPalette(*this);
    m_tile.LoadFromResource(170);
    return true;
}

void CKiteDialog::RepaintChild(QWidget* pChild)
{
    if (pChild != nullptr)
        update(pChild->geometry().adjusted(0, -7, 0, 0));
}

std::unique_ptr<CZEBBitmap> CKiteDialog::Compose(double dRatio)
{
    CZEBBitmapDC dc(width(), height(), dRatio);
    // Without its tile the background stays white.
    const int nTileWidth = m_tile.IsEmpty() ? 0 : 7;
    const int nTileHeight = m_tile.IsEmpty() ? 0 : 9;
    for (int y = 0; nTileHeight > 0 && y < height(); y += nTileHeight)
        for (int x = 0; x < width(); x += nTileWidth)
            m_tile.Draw(&dc, x, y);
    DrawChildren(this, &dc, true);
    return dc.Close();
}

void CKiteDialog::paintEvent(QPaintEvent*)
{
    // Composed whole for each paint and not kept: a dialog paints seldom, and a form that was
    // shown once would otherwise hold its picture for the rest of the program's life.
    const std::unique_ptr<CZEBBitmap> pComposed = Compose(devicePixelRatioF());
    QPainter painter(this);
    painter.drawImage(0, 0, CZEBPainter::WrapBitmap(pComposed.get()));
}

void CKiteDialog::DrawChildren(QWidget* pDialog, CZEBDC* pDC, bool bPlainStatics)
{
    const CZEBRect rcBox = pDC != nullptr ? pDC->GetClipBox() : CZEBRect();
    const QRect rcClip(QPoint(rcBox.left, rcBox.top), QPoint(rcBox.right - 1, rcBox.bottom - 1));
    for (QObject* pChild : pDialog->children())
    {
        if (auto* pText = dynamic_cast<CKiteText*>(pChild))
        {
            if (!pText->text().isEmpty() && rcClip.intersects(pText->GetInkRect()))
                pText->Draw(pDC);
        }
        else if (auto* pPng = dynamic_cast<CKitePng*>(pChild))
        {
            if (rcClip.intersects(pPng->GetDrawnRect()))
                pPng->Draw(pDC);
        }
        else if (auto* pButton = dynamic_cast<CKiteButton*>(pChild))
        {
            // A pressed button draws a pixel lower and to the right; its text stays in its box.
            if (rcClip.intersects(pButton->geometry().adjusted(0, 0, 1, 1)))
                pButton->Draw(pDC);
        }
        else if (auto* pLabel = qobject_cast<QLabel*>(pChild);
                 bPlainStatics && CZEBDialog::IsTemplateControl(pLabel) &&
                 CZEBDialog::GetControlId(pLabel) == kZebStaticId)
            DrawPlainStatic(pLabel, pDC);
    }
}

void CKiteDialog::DrawPlainStatic(QWidget* pStatic, CZEBDC* pDC)
{
    auto* pLabel = static_cast<QLabel*>(pStatic);
    pLabel->setVisible(false);
    const std::string strText = pLabel->text().toStdString();
    if (strText.empty())
        return;
    CZEBPainter painter(pDC);
    if (!painter.isActive())
        return;
    painter.SelectSkinFont(4);
    const QString strShown = CZEBPainter::ToQString(strText);
    QRect rc = pLabel->geometry();
    // Texts of more than one line start higher, as the templates place them.
    if (strText.find("\r\n") != std::string::npos ||
        QFontMetrics(painter.font()).horizontalAdvance(strShown) > rc.width())
        rc.setTop(rc.top() - 7);
    painter.setPen(Qt::white);
    painter.drawText(rc, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, strShown);
}
