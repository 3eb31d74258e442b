#include "app/ScreenScaling.h"

namespace
{
// n * 100 / 96, rounded half away from zero as the 32-bit multiply-divide of the window
// system rounds.
int Percent(int nDpi)
{
    if (nDpi <= 0)
        nDpi = 96;
    const long long nScaled = static_cast<long long>(nDpi) * 100;
    return static_cast<int>((nScaled + 48) / 96);
}
} // namespace

SScreenScaling SScreenScaling::ForDpi(int nDpiX, int nDpiY)
{
    SScreenScaling scaling;
    scaling.nScaleX = Percent(nDpiX);
    scaling.nScaleY = Percent(nDpiY);
    if (!scaling.IsIdentity())
        scaling.nScaleX += 8; // the horizontal factor carries an extra 8 %
    return scaling;
}

int SScreenScaling::ScaleX(int nValue) const
{
    return static_cast<int>(static_cast<double>(nValue) * 100.0 / nScaleX);
}

int SScreenScaling::ScaleY(int nValue) const
{
    return static_cast<int>(static_cast<double>(nValue) * 100.0 / nScaleY);
}
