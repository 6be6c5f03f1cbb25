#pragma once

#include <QString>

class QUrl;

namespace vx {

// Hands an address to the host's link plugin; false when no plugin is
// registered or the system cannot open it.
bool launchUrl(const QUrl& url);

// Opens an address in the system browser, putting "https://" in front of one
// without "http". Throws vx::Error "Could not launch <address>" when the system
// cannot open it.
void launchInBrowser(const QString& address);

// launchInBrowser for the download page; a failure is logged, nothing shown.
void openDownloadPage();

// Asks the system to open a local file with its default application; the
// outcome is not used.
void openWithDefaultApplication(const QString& path);

} // namespace vx
