#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace vx {

// Drops a buffer of key material. Qt shares buffers between copies: the
// bytes are overwritten when this is the last copy, so every holder clears
// its own and the last one leaves zeros behind. Read-only (raw) data is only
// dropped.
void secureClear(QByteArray& bytes);
void secureClear(QString& text);
void secureClear(std::optional<QString>& text);

} // namespace vx
