#pragma once

#include "ui/KiteTextExtent.h"
#include "ui/ZEBDC.h"

#include <QLabel>

#include <cstdint>
#include <string>

class QFont;

// A text the owning dialog paints: a label key looked up in the language catalogue, a colour
// style and a vertical alignment. Its own window stays hidden. User-interface thread only.
//
// Styles: 1 base font, black; 2 skin font 4, green; 3 font 4, black; 4 font 4, white;
// 5 font 4, red; any other leaves font and colour as the widget has them.
class CKiteText : public QLabel
{
public:
    explicit CKiteText(QWidget* pParent = nullptr);

    // Stores the key and shows its catalogue text.
    void SetLabel(const std::string& strKey);
    const std::string& GetLabel() const { return m_strLabelKey; }
    // Shows the stored key's text again (after a language change).
    void Refresh();

    void SetStyle(std::uint8_t nStyle) { m_nStyle = nStyle; }
    std::uint8_t GetStyle() const { return m_nStyle; }
    // 1 text starts at the top, 2 the block is centred on the top line, 3 it ends there.
    void SetVerticalAlignment(int nAlignment) { m_nVerticalAlignment = nAlignment; }
    int GetVerticalAlignment() const { return m_nVerticalAlignment; }
    // 0 draws nothing.
    void SetShown(int nShown) { m_nShown = nShown; }

    // Draws the text into the dialog's composition (the context uses the dialog's client
    // coordinates) and hides the control's own window.
    void Draw(CZEBDC* pDC);
    // Where Draw can leave ink, in the dialog's client coordinates (empty when it draws
    // nothing); the text is measured again only when it, its look or its place changed.
    QRect GetInkRect() const;

    // Font and colour (0x00BBGGRR) of a style; false for styles that change nothing.
    static bool GetStyleLook(std::uint8_t nStyle, QFont& font, ZEBCOLOR& cr);
    // Lines the text takes: its "\r\n" breaks plus one, or the one-line width divided by
    // the rectangle's width, rounded up, when that is as many or more.
    static int CountLines(const std::string& strText, int nTextWidth, int nRectWidth);
    // How far the rectangle's top moves up for an alignment.
    static int TopShift(int nAlignment, int nLines, int nLineHeight);

protected:
    void paintEvent(QPaintEvent*) override {}

private:
    // The text's font, colour and box as Draw places it.
    struct SPlacement
    {
        QFont font;
        ZEBCOLOR cr = 0;
        QRect rcText;
    };
    SPlacement Place() const;
    static constexpr int kDrawFlags =
        Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | Qt::TextDontClip;

    // The block's place moves up with its line count, which takes its one-line width: kept
    // with the extent, so an unchanged text is not measured again.
    struct SLineCount
    {
        QFont font;
        QString strText;
        int nWidth = 0;
        int nLines = 1;
        int nLineHeight = 0;
        bool bValid = false;
    };
    mutable SLineCount m_lines;
    mutable CKiteTextExtent m_extent;
    int m_nVerticalAlignment = 1;
    int m_nShown = 1;
    std::string m_strLabelKey;
    std::uint8_t m_nStyle = 1;
};
