// The least a Qt Widgets program does to show the main window's background: a window of the
// client size that paints one picture. measure.py starts it as it starts the program, so the
// difference between the two is what the program itself adds.
//
//   program_floor [--texts] <picture.png>
//
// With --texts it also draws the main window's texts of its first paint over the picture, in
// the fonts the program's skin makes (its dialog family, each size found by measuring cell
// heights as the skin does) at about the program's places: what text alone costs, fontconfig,
// shaping and glyphs included.
#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QWidget>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace
{

// A font of the skin: its cell height (negative: a pixel size) and weight.
struct SFloorFont
{
    int nHeight;
    bool bBold;
};
// The skin's eight fonts as the main window sets them.
constexpr SFloorFont kFonts[] = {{-11, false}, {-11, true},  {-11, true}, {21, false},
                                 {14, true},   {-11, false}, {-11, true}, {19, true}};

// A text of the first paint: font, colour, place and box in pixels.
struct SFloorText
{
    int nFont;
    QRgb rgb;
    QRect rc;
    const char* pszText;
};
// Dialog units to pixels, as the dialogs place their controls.
constexpr QRect Units(int nX, int nY, int nWidth, int nHeight)
{
    return QRect(nX * 6 / 4, nY * 13 / 8, nWidth * 6 / 4, nHeight * 13 / 8);
}
const SFloorText kTexts[] = {
    {7, 0xFFFFFF, QRect(20, 44, 4000, 400), "Status"},
    {4, 0x000000, Units(78, 54, 330, 18), "Ready"},
    {4, 0x000000, Units(78, 107, 150, 18), "Connecting to internet"},
    {4, 0x000000, Units(78, 163, 150, 22), "Searching Cradle"},
    {4, 0x000000, Units(78, 219, 150, 20), "Transponder not detected"},
    {4, 0x000000, Units(78, 275, 150, 18), "Subscription end date unknown"},
    {4, 0x000000, Units(294, 107, 96, 12), "Your transponder"},
    {4, 0x000000, Units(396, 107, 102, 18), ""},
    {4, 0xFFFFFF, Units(281, 278, 105, 15), "Activate"},
    {4, 0xFFFFFF, Units(417, 56, 61, 15), "www.kite.invalid"},
    {1, 0xFFFFFF, QRect(659, 530, 4000, 400), "KITE Manager"},
    {0, 0xFFFFFF, QRect(659, 545, 4000, 400), "Version 1.1.3"},
};

// The dialog family: DejaVu Sans where installed, else the desktop's sans font.
QString DialogFamily()
{
    const QString strDejaVu = QStringLiteral("DejaVu Sans");
    return QFontDatabase::families().contains(strDejaVu)
               ? strDejaVu
               : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

// A skin font: a pixel size, or the largest whose line height fits the cell height.
QFont SkinFont(const QString& strFamily, const SFloorFont& spec)
{
    QFont font(strFamily);
    font.setWeight(spec.bBold ? QFont::Bold : QFont::Normal);
    font.setStyleStrategy(QFont::PreferAntialias);
    int nPixels = spec.nHeight < 0 ? -spec.nHeight : spec.nHeight;
    while (spec.nHeight > 0 && nPixels > 1)
    {
        font.setPixelSize(nPixels);
        if (QFontMetrics(font).height() <= spec.nHeight)
            break;
        --nPixels;
    }
    font.setPixelSize(nPixels);
    return font;
}

class CFloorWindow : public QWidget
{
public:
    CFloorWindow(QImage image, bool bTexts) : m_image(std::move(image))
    {
        setWindowTitle(QStringLiteral("KITE Manager floor"));
        setFixedSize(m_image.size());
        setAttribute(Qt::WA_OpaquePaintEvent);
        if (!bTexts)
            return;
        const QString strFamily = DialogFamily();
        for (const SFloorFont& spec : kFonts)
            m_fonts.push_back(SkinFont(strFamily, spec));
    }

protected:
    void paintEvent(QPaintEvent* pEvent) override
    {
        QPainter painter(this);
        painter.drawImage(pEvent->rect().topLeft(), m_image, pEvent->rect());
        if (m_fonts.empty())
            return;
        for (const SFloorText& text : kTexts)
        {
            if (*text.pszText == '\0' || !pEvent->rect().intersects(text.rc))
                continue;
            painter.setFont(m_fonts[std::size_t(text.nFont)]);
            painter.setPen(QColor(text.rgb));
            painter.drawText(text.rc,
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextDontClip,
                             QString::fromUtf8(text.pszText));
        }
    }

private:
    QImage m_image;
    std::vector<QFont> m_fonts; // the skin's, with --texts
};

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const bool bTexts = argc == 3 && std::strcmp(argv[1], "--texts") == 0;
    if (argc != 2 && !bTexts)
    {
        std::fprintf(stderr, "usage: program_floor [--texts] <picture.png>\n");
        return 2;
    }
    const char* pszPicture = argv[argc - 1];
    QImage image(QString::fromLocal8Bit(pszPicture));
    if (image.isNull())
    {
        std::fprintf(stderr, "program_floor: cannot read %s\n", pszPicture);
        return 1;
    }
    CFloorWindow window(image.convertToFormat(QImage::Format_RGB32), bTexts);
    window.show();
    return QApplication::exec();
}
