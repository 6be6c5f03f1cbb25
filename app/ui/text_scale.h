#pragma once

#include "util/preferences.h"

#include <QObject>
#include <array>
#include <optional>

namespace vx {

// The size of the conversation text (bubbles, the composer) and of the rows of
// the conversation list, in percent of the normal size. The font sizes that
// follow the person's choice derive from it; icons and fixed chrome keep theirs.
class TextScale : public QObject {
    Q_OBJECT

public:
    static constexpr std::array<int, 8> kSteps{80, 90, 100, 110, 125, 150, 175, 200};
    static constexpr int kNormal = 100;

    explicit TextScale(QObject* parent = nullptr);

    int percent() const { return _percent; }
    double factor() const { return _percent / 100.0; }
    // A size in pixels given for the normal text size, at `factor`.
    static int scaled(int px, double factor);
    int scaled(int px) const { return scaled(px, factor()); }

    // One step larger or smaller, never past the ends; false when already there.
    bool larger();
    bool smaller();
    // Back to the normal size.
    void reset();
    // The step nearest to `percent`.
    void setPercent(int percent);

    // Takes the size kept in `preferences` and keeps every later choice there.
    void keepIn(Preferences preferences);

signals:
    void changed(int percent);

private:
    int _percent = kNormal;
    std::optional<Preferences> _preferences;
};

} // namespace vx
