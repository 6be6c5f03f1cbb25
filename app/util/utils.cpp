#include "util/utils.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace vx {

QPair<QString, QString> splitSenderName(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("([0-9]{10})\\s+(~[A-Za-z0-9_]+)"));
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return {text, QString()};
    return {match.captured(1), match.captured(2)};
}

QString truncateWithEllipsis(int n, const QString& text)
{
    if (n < text.size()) return text.left(n) + QStringLiteral("...");
    return text;
}

QString getFileExtension(const QString& fileName)
{
    const QStringList parts = fileName.trimmed().split(QLatin1Char('.'));
    if (parts.size() < 2) return QString();
    return parts.last().left(5);
}

QString generateRandomString()
{
    static const QString chars = QStringLiteral("AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPpQqRrSsTtUuVvWwXxYyZz1234567890");
    QString result;
    result.reserve(16);
    for (int i = 0; i < 16; ++i)
        result.append(chars.at(QRandomGenerator::global()->bounded(chars.size())));
    return result;
}

QString getProperUrl(const QString& url)
{
    if (url.contains(QLatin1String("https://"))) return url;
    QString repaired = url;
    const auto at = repaired.indexOf(QLatin1String("https:/"));
    if (at >= 0) repaired.replace(at, 7, QStringLiteral("https://"));
    return repaired;
}

} // namespace vx
