/*
 * Creates the skin's fonts and the native controls' colours with Qt. Initialise chooses the family
 * once and builds all eight fonts from a table through SetFont, which uses MakeFont to turn
 * Windows-style heights into pixel sizes; Release empties the slots again. ControlPalette builds a
 * fixed light palette, and ApplyControlPalette gives it to certain kinds of direct child widget.
 */
#include "ui/ZEBSkin.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QStringList>
#include <QWidget>

CZEBSkin* g_pSkin = nullptr;

namespace
{

// The dialog font's stand-in: the desktop's sans font, DejaVu Sans where it is installed.
QString DialogFamily()
{
    const QString strDejaVu = QStringLiteral("DejaVu Sans");
    if (QFontDatabase::families().contains(strDejaVu))
        return strDejaVu;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont::Weight ToQtWeight(int nWeight)
{
    // Only 700 and above counts as bold; a weight of 600, for example, stays normal.
    return nWeight >= 700 ? QFont::Bold : QFont::Normal;
}

} // namespace

QFont CZEBSkin::MakeFont(const QString& strFamily, int nHeight, int nWeight, bool bUnderline)
{
    QFont font(strFamily);
    font.setWeight(ToQtWeight(nWeight));
    font.setUnderline(bUnderline);
    font.setStyleStrategy(QFont::PreferAntialias);
    // A negative height is a character height and is used directly as the pixel size, so
    // kBaseHeight -11 gives 11 pixels.
    if (nHeight < 0)
    {
        font.setPixelSize(-nHeight);
        return font;
    }
    // A cell height: the largest pixel size whose ascent plus descent fits.
    int nPixels = std::max(nHeight, 1);
    for (; nPixels > 1; --nPixels)
    {
        font.setPixelSize(nPixels);
        if (QFontMetrics(font).height() <= nHeight)
            break;
    }
    // This is needed when the loop runs out, because the font was then last set to 2 pixels or
    // never set at all.
    font.setPixelSize(nPixels);
    return font;
}

void CZEBSkin::Initialise()
{
    m_strFamily = DialogFamily();
    constexpr int kBase = kBaseHeight;
    // Integer division truncates toward zero, so -121 / 10 is -12, a 12-pixel character height.
    constexpr int kTenthMore = kBase * 11 / 10; // base height × 1.1, truncated
    struct SFontSpec
    {
        int nHeight, nWeight;
        bool bUnderline;
    };
    // The row order matches the index order listed in the header. Heights 21 and 16 are positive,
    // so they are whole-cell heights.
    constexpr SFontSpec kSpecs[kFontCount] = {
        {kBase, 400, false}, {kBase, 700, false},      {kBase, 700, true},       {21, 400, false},
        {21, 700, false},    {kTenthMore, 400, false}, {kTenthMore, 700, false}, {16, 700, false},
    };
    for (int i = 0; i < kFontCount; ++i)
        SetFont(i, kSpecs[i].nHeight, kSpecs[i].nWeight, kSpecs[i].bUnderline);
}

void CZEBSkin::Release()
{
    for (std::unique_ptr<QFont>& pFont : m_pFonts)
        pFont.reset();
}

const QFont* CZEBSkin::GetFont(int nIndex) const
{
    if (nIndex < 0 || nIndex >= kFontCount)
        return nullptr;
    return m_pFonts[std::size_t(nIndex)].get();
}

void CZEBSkin::SetFont(int nIndex, int nHeight, int nWeight, bool bUnderline)
{
    if (nIndex < 0 || nIndex >= kFontCount)
        return;
    if (m_strFamily.isEmpty())
        m_strFamily = DialogFamily();
    // Replacing a font destroys the previous one, so a pointer that an earlier GetFont returned
    // for this index no longer points to a live font.
    m_pFonts[std::size_t(nIndex)] =
        std::make_unique<QFont>(MakeFont(m_strFamily, nHeight, nWeight, bUnderline));
}

QPalette CZEBSkin::ControlPalette()
{
    const QColor white(0xFF, 0xFF, 0xFF);
    const QColor black(0x00, 0x00, 0x00);
    const QColor face(0xF0, 0xF0, 0xF0);
    const QColor green(0x46, 0xB4, 0x14); // the brand green of the main window's scale
    const QColor grey(0x6E, 0x6E, 0x6E);  // 5:1 on white
    // This is Qt's seven-colour constructor: window text black, window grey, light white, dark and
    // mid greys, text black and base white. The roles set below then override some of these or add
    // new ones.
    QPalette palette(black, face, white, QColor(0xA0, 0xA0, 0xA0), QColor(0xC0, 0xC0, 0xC0), black,
                     white);
    palette.setColor(QPalette::Base, white);
    palette.setColor(QPalette::AlternateBase, face);
    palette.setColor(QPalette::Highlight, green);
    palette.setColor(QPalette::HighlightedText, black);
    palette.setColor(QPalette::PlaceholderText, grey);
    palette.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE1));
    palette.setColor(QPalette::ToolTipText, black);
    // Only the disabled group changes here: its three text roles turn grey.
    for (const QPalette::ColorRole eRole :
         {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, eRole, grey);
    return palette;
}

void CZEBSkin::ApplyControlPalette(QWidget& window)
{
    const QPalette palette = ControlPalette();
    // children() holds direct children only, so controls nested inside other widgets are not
    // reached. inherits also matches subclasses, such as check boxes.
    for (QObject* pChild : window.children())
        if (auto* pWidget = qobject_cast<QWidget*>(pChild);
            pWidget != nullptr && !pWidget->isWindow() &&
            (pWidget->inherits("QLineEdit") || pWidget->inherits("QAbstractButton") ||
             pWidget->inherits("QComboBox") || pWidget->inherits("QProgressBar")))
            pWidget->setPalette(palette);
}
