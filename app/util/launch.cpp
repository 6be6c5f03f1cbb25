#include "util/launch.h"

#include "platform/interfaces.h"
#include "util/errors.h"
#include "util/log.h"
#include "util/settings.h"

#include <QUrl>

namespace vx {

bool launchUrl(const QUrl& url)
{
    auto* links = platform::get<platform::Links>(platform::names::urlLauncher);
    return links && url.isValid() && links->canLaunch(url) && links->launch(url);
}

void launchInBrowser(const QString& address)
{
    const QString full = address.contains(QLatin1String("http")) ? address : QStringLiteral("https://") + address;
    if (!launchUrl(QUrl(full.trimmed()))) throw Error(QStringLiteral("Could not launch ") + logId(full));
}

void openDownloadPage()
{
    try {
        launchInBrowser(settings().downloadUrl);
    } catch (const Error& e) {
        log(e.message());
    }
}

void openWithDefaultApplication(const QString& path)
{
    launchUrl(QUrl::fromLocalFile(path));
}

} // namespace vx
