#pragma once

// What assistive technology (screen readers) learns of the texts and pictures a skinned window
// draws itself. Their own widgets stay hidden, which would hide them from a screen reader too:
// their interfaces report them as shown while their window shows them and they have something
// to say, a text by its text and a picture by the accessible name its window gives it. The
// application itself is described by its name alone.
// Installed once, by the first such control. User-interface thread only.
void InstallKiteAccessibility();
