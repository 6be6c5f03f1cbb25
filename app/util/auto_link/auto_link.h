#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <functional>

namespace vx::auto_link {

// Links are found by one pass over the text, never by a backtracking pattern:
// the cost grows linearly with the text, whatever a sender puts in it.
//
// A link starts where no word goes on before it and ends where no word goes on
// after it ("clip.mp4" is no link, "example.com" in "see example.com." is):
// - a web address: an optional "http://" or "https://", host labels of ASCII
//   letters and digits joined by single "." or "-", a last label of 2 to 63
//   letters after a ".", an optional port of 1 to 5 digits, and an optional
//   path from "/" to the next white space (without trailing punctuation);
// - an e-mail address: letters, digits and "._%+-" before "@", a host as above
//   after it;
// - a telephone number: "+" or "0", digits, then digits and "-" ending in a
//   digit, at least four characters after the first.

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
