#include "util/secure_memory.h"

#include <sodium.h>

namespace vx {

void secureClear(QByteArray& bytes)
{
    if (bytes.isDetached() && bytes.data_ptr().isMutable() && !bytes.isEmpty())
        sodium_memzero(const_cast<char*>(bytes.constData()), static_cast<size_t>(bytes.size()));
    bytes = QByteArray();
}

void secureClear(QString& text)
{
    if (text.isDetached() && text.data_ptr().isMutable() && !text.isEmpty())
        sodium_memzero(const_cast<QChar*>(text.constData()), static_cast<size_t>(text.size()) * sizeof(QChar));
    text = QString();
}

void secureClear(std::optional<QString>& text)
{
    if (text) secureClear(*text);
    text.reset();
}

} // namespace vx
