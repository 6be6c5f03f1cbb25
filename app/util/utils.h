#pragma once

#include <QPair>
#include <QString>
#include <functional>

namespace vx {

// The ten-digit number and the "~name" of a sender text, or (text, "") when it has none.
QPair<QString, QString> splitSenderName(const QString& text);

// The first n code units followed by "..." when the text is longer than n.
QString truncateWithEllipsis(int n, const QString& text);

// The part after the last "." (at most 5 characters), or "" without a dot.
QString getFileExtension(const QString& fileName);

// 16 characters drawn uniformly from letters and digits by an ordinary
// (not cryptographic) generator: names of workers and temporary files.
QString generateRandomString();

// An address whose "https://" lost a slash gets it back.
QString getProperUrl(const QString& url);

} // namespace vx
