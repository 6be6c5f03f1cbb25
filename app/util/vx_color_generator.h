#pragma once

#include <QString>
#include <array>

namespace vx {

// Picks a stable colour for a name from a fixed palette.
class VXColorGenerator {
public:
    static constexpr std::array<quint32, 13> MATERIAL = {
        0xFFBA68C8, 0xFF9575CD, 0xFF7986CB, 0xFF64B5F6, 0xFF4FC3F7, 0xFF4DD0E1, 0xFF4DB6AC,
        0xFF81C784, 0xFFAED581, 0xFFFF8A65, 0xFFD4E157, 0xFFFFB74D, 0xFF90A4AE,
    };

    // ARGB colour of a text; "#" has its own.
    static quint32 getColor(const QString& text);

    // The string hash behind getColor: deterministic over the UTF-16 code units.
    static qint32 stableHash(const QString& text);
};

} // namespace vx
