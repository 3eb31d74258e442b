#pragma once

// How the main window adapts to a screen that is not at 96 dots per inch: the window grows to
// 785 x 593 pixels and every control's rectangle is divided by the scale factors, so that the
// controls stay where the unscaled background picture expects them.
struct SScreenScaling
{
    int nScaleX = 100; // percent
    int nScaleY = 100;

    // No scaling at 96 x 96 dots per inch.
    bool IsIdentity() const { return nScaleX == 100 && nScaleY == 100; }

    static constexpr int kWindowWidth = 785;
    static constexpr int kWindowHeight = 593;

    // The factors for a screen's dots per inch (96 each when they cannot be read: pass 0).
    static SScreenScaling ForDpi(int nDpiX, int nDpiY);

    // A control's position or size in client pixels, scaled.
    int ScaleX(int nValue) const;
    int ScaleY(int nValue) const;
};
