#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <QUrl>
#include <functional>

namespace vx::auto_link {

// Web addresses with or without scheme (up to the end of the line when a path
// follows), telephone numbers starting with "+" or "0", and e-mail addresses.
const QRegularExpression& linkPattern();

struct Run {
    QString text;
    bool isLink = false;
    int start = 0; // offset in the whole text, UTF-16 code units

    bool operator==(const Run&) const = default;
};

// Splits a text into plain and link runs in order; an empty text has no runs.
QList<Run> splitRuns(const QString& text);

enum class LinkKind { Web, Phone, Email };
LinkKind kindOf(const QString& link);

// The address a link opens: mailto: for e-mail, tel: for telephone numbers, and
// the web address itself with "https://" in front when it has no scheme.
// Returns an invalid QUrl for anything that is not http(s), mailto or tel.
QUrl addressFor(const QString& link);

// Hands an address to the system; replaced in tests. Returns false when the
// system cannot open it.
using Launcher = std::function<bool(const QUrl&)>;
Launcher& launcher();

// Opens the link, or logs "Could not launch " followed by it.
void openLink(const QString& link);

} // namespace vx::auto_link
