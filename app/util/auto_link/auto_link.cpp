#include "util/auto_link/auto_link.h"

#include "util/launch.h"
#include "util/log.h"

namespace vx::auto_link {

const QRegularExpression& linkPattern()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(((http://www.|https://www.|http://|https://)?[A-Za-z0-9]+([\-.]{1}[A-Za-z0-9]+)*\.)"
                       R"([A-Za-z]{2,5}(:[0-9]{1,5})?(/.*)?|[+0]\d+[\d-]+\d|[^@\s]+@([^@\s]+\.)+[^@\W]+))"));
    return pattern;
}

QList<Run> splitRuns(const QString& text)
{
    QList<Run> runs;
    if (text.isEmpty()) return runs;
    int end = 0;
    auto it = linkPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto match = it.next();
        const int start = static_cast<int>(match.capturedStart());
        if (start > end) runs.append({text.mid(end, start - end), false, end});
        runs.append({match.captured(), true, start});
        end = static_cast<int>(match.capturedEnd());
    }
    if (end < text.size()) runs.append({text.mid(end), false, end});
    return runs;
}

LinkKind kindOf(const QString& link)
{
    static const QRegularExpression phone(QStringLiteral(R"(^[+0]\d+[\d-]+\d$)"));
    static const QRegularExpression email(QStringLiteral(R"(^[^@\s]+@([^@\s]+\.)+[^@\W]+$)"));
    const QString s = link.trimmed();
    if (phone.match(s).hasMatch()) return LinkKind::Phone;
    if (email.match(s).hasMatch()) return LinkKind::Email;
    return LinkKind::Web;
}

QUrl addressFor(const QString& link)
{
    const QString s = link.trimmed();
    QString address;
    switch (kindOf(s)) {
    case LinkKind::Phone:
        address = QStringLiteral("tel:") + s;
        break;
    case LinkKind::Email:
        address = QStringLiteral("mailto:") + s;
        break;
    case LinkKind::Web:
        if (s.startsWith(QLatin1String("https://"), Qt::CaseInsensitive) ||
            s.startsWith(QLatin1String("http://"), Qt::CaseInsensitive))
            address = s;
        else
            address = QStringLiteral("https://") + s;
        break;
    }
    QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
                           scheme != QLatin1String("mailto") && scheme != QLatin1String("tel")))
        return {};
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && url.host().isEmpty()) return {};
    return url;
}

Launcher& launcher()
{
    static Launcher fn = [](const QUrl& url) { return launchUrl(url); };
    return fn;
}

void openLink(const QString& link)
{
    const QUrl url = addressFor(link);
    if (!url.isValid() || !launcher() || !launcher()(url)) vx::log(QStringLiteral("Could not launch ") + link);
}

} // namespace vx::auto_link
