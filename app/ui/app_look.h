#pragma once

#include <QPalette>

namespace vx::theme {

enum class Scheme;

// The light palette the whole application is drawn with.
QPalette lightPalette();
// Its dark counterpart.
QPalette darkPalette();
QPalette applicationPalette(Scheme scheme);

// The look that holds on any desktop: dates and numbers in English (United
// States) whatever the system's locale, the Fusion style and the light
// palette of the scheme in force for every widget whatever the desktop's theme. Run once at start,
// before the first screen is built.
void applyApplicationLook();

} // namespace vx::theme
