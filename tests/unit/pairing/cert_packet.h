#pragma once

#include <QByteArray>
#include <QList>
#include <utility>

namespace vx::test {

// A certificate packet: a 97-byte header of filler, then the attributes in the order given.
inline QByteArray certPacket(const QList<std::pair<char, QByteArray>>& attributes, int headerLength = 97)
{
    QByteArray out(headerLength, '\x5a');
    for (const auto& [tag, value] : attributes)
        out.append(tag).append(static_cast<char>(value.size())).append(value);
    return out;
}

} // namespace vx::test
