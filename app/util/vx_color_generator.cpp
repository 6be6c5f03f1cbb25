#include "util/vx_color_generator.h"

#include <cstdlib>

namespace vx {

qint32 VXColorGenerator::stableHash(const QString& text)
{
    // One-at-a-time mixing over the code units; the same text always gives the same value.
    quint32 hash = 0;
    for (const QChar c : text) {
        hash += c.unicode();
        hash += hash << 10;
        hash ^= hash >> 6;
    }
    hash += hash << 3;
    hash ^= hash >> 11;
    hash += hash << 15;
    return static_cast<qint32>(hash & 0x3FFFFFFF);
}

quint32 VXColorGenerator::getColor(const QString& text)
{
    if (text == QLatin1String("#")) return 0xFF7986CB;
    const qint64 h = std::llabs(static_cast<qint64>(stableHash(text)));
    return MATERIAL[static_cast<size_t>(h % static_cast<qint64>(MATERIAL.size()))];
}

} // namespace vx
