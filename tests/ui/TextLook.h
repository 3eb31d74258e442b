#pragma once

// The texts a skinned window draws into its composition, measured in its pixels: each text is
// composed with and without it, the pixels that differ are its ink, the ink farthest from the
// background gives the text's colour, and the contrast is that colour's against the
// background under the ink (WCAG ratio, the worst tenth of the ink). A text is clipped when a
// taller box for it changes the composition.
#include "ui/KiteButton.h"
#include "ui/KiteText.h"
#include "ui/ZEBBitmap.h"
#include "ui/ZEBDialog.h"
#include "ui/ZEBSkin.h"

#include <QFontMetrics>
#include <QLabel>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// WCAG relative luminance of a 0x00RRGGBB pixel.
inline double RelativeLuminance(std::uint32_t nPixel)
{
    const auto channel = [](std::uint32_t n)
    {
        const double d = double(n & 0xFF) / 255.0;
        return d <= 0.04045 ? d / 12.92 : std::pow((d + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(nPixel >> 16) + 0.7152 * channel(nPixel >> 8) +
           0.0722 * channel(nPixel);
}

inline double ContrastRatio(std::uint32_t nA, std::uint32_t nB)
{
    const double dA = RelativeLuminance(nA);
    const double dB = RelativeLuminance(nB);
    return (std::max(dA, dB) + 0.05) / (std::min(dA, dB) + 0.05);
}

struct STextLook
{
    QWidget* pControl = nullptr;
    std::string strWhat; // "id 1040 \"Owner\""
    int nInk = 0;        // pixels the text changes
    std::uint32_t nColour = 0;
    double dContrast = 0.0; // 0 without ink
    bool bClipped = false;
};

using FComposeWindow = std::function<std::unique_ptr<CZEBBitmap>()>;

// Ink and contrast of what lies between two compositions.
inline void MeasureInk(const CZEBBitmap& with, const CZEBBitmap& without, STextLook& look)
{
    struct SInk
    {
        std::uint32_t nWith, nWithout;
    };
    std::vector<SInk> ink;
    double dFarthest = -1.0;
    for (int y = 0; y < with.GetHeight(); ++y)
        for (int x = 0; x < with.GetWidth(); ++x)
        {
            const std::uint32_t nWith = with.GetPixel(x, y) & 0xFFFFFF;
            const std::uint32_t nWithout = without.GetPixel(x, y) & 0xFFFFFF;
            if (nWith == nWithout)
                continue;
            ink.push_back({nWith, nWithout});
            const double dDistance =
                std::abs(RelativeLuminance(nWith) - RelativeLuminance(nWithout));
            if (dDistance > dFarthest)
            {
                dFarthest = dDistance;
                look.nColour = nWith;
            }
        }
    look.nInk = int(ink.size());
    if (ink.empty())
        return;
    std::vector<double> ratios;
    ratios.reserve(ink.size());
    for (const SInk& pixel : ink)
        ratios.push_back(ContrastRatio(look.nColour, pixel.nWithout));
    std::sort(ratios.begin(), ratios.end());
    look.dContrast = ratios[ratios.size() / 10];
}

inline bool SameBitmaps(const CZEBBitmap& a, const CZEBBitmap& b)
{
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x)
            if ((a.GetPixel(x, y) & 0xFFFFFF) != (b.GetPixel(x, y) & 0xFFFFFF))
                return false;
    return true;
}

// Every text of the window's children that the window draws: kite texts, plain template
// statics and picture buttons with a caption.
inline std::vector<STextLook> MeasureTexts(QWidget& window, const FComposeWindow& compose)
{
    std::vector<STextLook> looks;
    const std::unique_ptr<CZEBBitmap> pWith = compose();
    for (QObject* pChild : window.children())
    {
        auto* pWidget = qobject_cast<QWidget*>(pChild);
        auto* pKiteText = dynamic_cast<CKiteText*>(pChild);
        auto* pButton = dynamic_cast<CKiteButton*>(pChild);
        auto* pLabel = qobject_cast<QLabel*>(pChild);
        const bool bPlainStatic = pKiteText == nullptr && pLabel != nullptr &&
                                  CZEBDialog::IsTemplateControl(pLabel) &&
                                  CZEBDialog::GetControlId(pLabel) == kZebStaticId;
        QString strText;
        if (pKiteText != nullptr || bPlainStatic)
            strText = pLabel->text();
        else if (pButton != nullptr && !pButton->isHidden())
            strText = pButton->text();
        if (strText.isEmpty())
            continue;

        STextLook look;
        look.pControl = pWidget;
        look.strWhat = "id " + std::to_string(CZEBDialog::GetControlId(pWidget)) + " \"" +
                       strText.toStdString() + "\"";
        const auto setText = [&](const QString& str)
        {
            if (pButton != nullptr)
                pButton->setText(str);
            else
                pLabel->setText(str);
        };
        setText(QString());
        const std::unique_ptr<CZEBBitmap> pWithout = compose();
        setText(strText);
        MeasureInk(*pWith, *pWithout, look);

        if (pButton != nullptr)
        {
            // One centred line on the button's picture.
            const QFont* pFont = g_pSkin != nullptr ? g_pSkin->GetFont(4) : nullptr;
            look.bClipped = pFont != nullptr &&
                            QFontMetrics(*pFont).horizontalAdvance(strText) > pButton->width();
        }
        else
        {
            // More room below changes nothing for a text that fits its box.
            const QRect rc = pWidget->geometry();
            pWidget->setGeometry(rc.adjusted(0, 0, 0, 400));
            const std::unique_ptr<CZEBBitmap> pTall = compose();
            pWidget->setGeometry(rc);
            look.bClipped = !SameBitmaps(*pWith, *pTall);
        }
        looks.push_back(std::move(look));
    }
    return looks;
}
