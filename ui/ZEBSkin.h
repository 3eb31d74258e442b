#pragma once

#include <QFont>
#include <QPalette>

#include <array>
#include <memory>

// The skin: eight fonts by index that every skinned control draws with. One instance lives
// in g_pSkin from start-up to shutdown; it is used on the user-interface thread only.
//
//   0 base font: the 8-point dialog font (the desktop's sans, DejaVu Sans, at 11 pixels)
//   1 bold base          2 bold underlined base     3 height 21
//   4 bold, height 21    5 base height × 1.1        6 bold, base height × 1.1
//   7 bold, height 16
//
// Heights follow the Windows logical-font convention: a negative height is the character
// height in pixels, a positive one the whole cell (ascent plus descent).
class CZEBSkin
{
public:
    static constexpr int kFontCount = 8;
    static constexpr int kBaseHeight = -11; // 8 points at 96 dots per inch

    CZEBSkin() = default;
    CZEBSkin(const CZEBSkin&) = delete;
    CZEBSkin& operator=(const CZEBSkin&) = delete;
    ~CZEBSkin() = default;

    // Creates the eight fonts.
    void Initialise();
    // Deletes them; GetFont answers nullptr afterwards.
    void Release();

    // The font at nIndex, or nullptr outside 0..7 or before Initialise.
    const QFont* GetFont(int nIndex) const;
    // Replaces the font at nIndex with one of the base font's face and the given height
    // (Windows convention above), weight (400 normal, 700 bold) and underline.
    void SetFont(int nIndex, int nHeight, int nWeight, bool bUnderline = false);

    // A font of this face, height (Windows convention), weight and underline.
    static QFont MakeFont(const QString& strFamily, int nHeight, int nWeight, bool bUnderline);

    // The colours of the native controls (edits, check boxes, lists, progress bars) inside the
    // skinned windows: light fields with black text and the brand green for the bars and the
    // selection, whatever the desktop's theme, so that they stand out on the skin's pictures.
    static QPalette ControlPalette();
    // Gives every native control among the window's children the skin's colours.
    static void ApplyControlPalette(QWidget& window);

private:
    std::array<std::unique_ptr<QFont>, kFontCount> m_pFonts;
    QString m_strFamily;
};

// The process-wide skin.
extern CZEBSkin* g_pSkin;
