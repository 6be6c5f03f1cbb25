#pragma once

#include <QByteArray>
#include <QtEndian>

namespace vx::test {

// A PNG whose header claims w × h whatever its body holds, with the header's
// checksum made to match, as a crafted file would have it.
inline QByteArray withDeclaredSize(QByteArray png, quint32 w, quint32 h)
{
    qToBigEndian(w, png.data() + 16);
    qToBigEndian(h, png.data() + 20);
    // CRC-32 of the IHDR chunk's type and data.
    quint32 c = 0xFFFFFFFFu;
    for (qsizetype i = 12; i < 29; ++i) {
        c ^= static_cast<quint8>(png[i]);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    qToBigEndian(~c, png.data() + 29);
    return png;
}

} // namespace vx::test
