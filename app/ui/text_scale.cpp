/*
 * Keeps the text size in percent on a fixed ladder of steps; setPercent() makes each change,
 * stores it and tells the listeners.
 */
#include "ui/text_scale.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vx {

TextScale::TextScale(QObject* parent) : QObject(parent) {}

int TextScale::scaled(int px, double factor)
{
    return std::max(1, static_cast<int>(std::lround(px * factor)));
}

bool TextScale::larger()
{
    // Finds the first step above the current one: 125 after 110, and none after 200.
    const auto* next = std::upper_bound(kSteps.begin(), kSteps.end(), _percent);
    if (next == kSteps.end()) return false;
    setPercent(*next);
    return true;
}

bool TextScale::smaller()
{
    const auto* at = std::lower_bound(kSteps.begin(), kSteps.end(), _percent);
    if (at == kSteps.begin()) return false;
    setPercent(*(at - 1));
    return true;
}

void TextScale::reset()
{
    setPercent(kNormal);
}

void TextScale::setPercent(int percent)
{
    // Whatever the file says, only the steps are shown.
    const int* nearest = std::min_element(kSteps.begin(), kSteps.end(), [percent](int a, int b) {
        // On a tie the earlier step stays, so 95 becomes 90.
        return std::abs(a - percent) < std::abs(b - percent);
    });
    if (*nearest == _percent) return;
    _percent = *nearest;
    if (_preferences) _preferences->setTextSize(_percent);
    emit changed(_percent);
}

void TextScale::keepIn(Preferences preferences)
{
    const int kept = preferences.textSize(kNormal);
    // With no store set during setPercent(), the value just read is not written back.
    _preferences.reset();
    setPercent(kept);
    _preferences = std::move(preferences);
}

} // namespace vx
