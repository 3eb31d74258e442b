// Names in Japanese, Chinese and Korean, as owners enter them, are drawn with real glyphs in
// every font of the skin: the desktop's font falls back to an installed CJK font (the package
// recommends one, the test machine installs it) instead of showing empty boxes.
#include "ui/ZEBSkin.h"

#include <QGlyphRun>
#include <QTextLayout>

#include <gtest/gtest.h>

TEST(SkinFonts, CjkNamesAreDrawnWithGlyphs)
{
    ASSERT_NE(g_pSkin, nullptr);
    const QString names[] = {
        QStringLiteral("山田 花子"),   // Japanese kanji
        QStringLiteral("すずき ケンタ"), // hiragana and katakana
        QStringLiteral("王小明"),      // Chinese
        QStringLiteral("김민준"),      // Korean
        QStringLiteral("ＡＢＣ　１２３"), // full-width forms
    };
    for (int i = 0; i < CZEBSkin::kFontCount; ++i)
    {
        const QFont* pFont = g_pSkin->GetFont(i);
        ASSERT_NE(pFont, nullptr);
        for (const QString& strName : names)
        {
            QTextLayout layout(strName, *pFont);
            layout.beginLayout();
            layout.createLine();
            layout.endLayout();
            int nGlyphs = 0;
            for (const QGlyphRun& run : layout.glyphRuns())
                for (const quint32 nGlyph : run.glyphIndexes())
                {
                    ++nGlyphs;
                    // Glyph 0 is the font's "missing" box.
                    EXPECT_NE(nGlyph, 0U) << "font " << i << " (" << pFont->family().toStdString()
                                          << "), " << strName.toStdString() << " in "
                                          << run.rawFont().familyName().toStdString();
                }
            EXPECT_GE(nGlyphs, strName.size() - 1) << strName.toStdString();
        }
    }
}
