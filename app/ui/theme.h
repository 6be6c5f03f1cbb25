#pragma once

#include <QColor>

namespace vx::theme {

inline QColor argb(quint32 value)
{
    return QColor::fromRgba(value);
}

inline const QColor kPrimary = argb(0xFF235A71); // dark teal of the pairing screen and selections
inline const QColor kHeader = argb(0xFF112F3B);  // page headers
inline const QColor kChatBackground = argb(0xFFECE5DD);
inline const QColor kWhite = argb(0xFFFFFFFF);

} // namespace vx::theme
