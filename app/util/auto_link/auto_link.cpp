#include "util/auto_link/auto_link.h"

#include "util/launch.h"
#include "util/log.h"

#include <optional>

namespace vx::auto_link {

namespace {

bool isAsciiAlnum(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

bool isDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isWordChar(QChar c)
{
    return c.isLetterOrNumber() || c.isMark() || c == QLatin1Char('_');
}

bool isLocalChar(QChar c)
{
    return isAsciiAlnum(c) || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('%') ||
           c == QLatin1Char('+') || c == QLatin1Char('-');
}

struct Match {
    int end = 0;
    LinkKind kind = LinkKind::Web;
};

// One scan of a text. Each kind of link remembers how far a failed attempt
// read: every later start before that point reads the same characters to the
// same end and fails the same way, so it is not tried again. Each character is
// thus read a bounded number of times.
class Scanner {
public:
    explicit Scanner(const QString& text) : _t(text), _n(static_cast<int>(text.size())) {}

    // A link starting exactly at `s`, if any.
    std::optional<Match> at(int s)
    {
        if (s > 0 && isWordChar(_t[s - 1])) return std::nullopt;
        // An e-mail address first: its part before "@" can look like a host
        // ("anna.smith+news@example.com").
        if (auto m = email(s)) return m;
        if (auto m = web(s)) return m;
        return phone(s);
    }

    QChar c(int i) const { return i < _n ? _t[i] : QChar(); }

private:
    // Host labels joined by single "." or "-" from `s`; the end of the host
    // when its last label follows a "." and is 2 to 63 letters, else -1.
    // `reached` is where reading stopped either way.
    int host(int s, int& reached) const
    {
        int i = s;
        int labels = 0;
        int lastStart = s;
        bool lastAfterDot = false;
        bool lastLetters = true;
        while (i < _n && isAsciiAlnum(_t[i])) {
            lastStart = i;
            lastLetters = true;
            while (i < _n && isAsciiAlnum(_t[i])) {
                if (!isAsciiLetter(_t[i])) lastLetters = false;
                ++i;
            }
            ++labels;
            if (i + 1 < _n && (_t[i] == QLatin1Char('.') || _t[i] == QLatin1Char('-')) && isAsciiAlnum(_t[i + 1])) {
                lastAfterDot = _t[i] == QLatin1Char('.');
                ++i;
            } else {
                break;
            }
        }
        reached = i;
        const int tld = i - lastStart;
        if (labels < 2 || !lastAfterDot || !lastLetters || tld < 2 || tld > 63) return -1;
        return i;
    }

    // Nothing of a word, nor an "@", goes on at `i`.
    bool endsHere(int i) const { return i >= _n || (!isWordChar(_t[i]) && _t[i] != QLatin1Char('@')); }

    std::optional<Match> web(int s)
    {
        int h = s;
        for (const auto scheme : {QLatin1String("https://"), QLatin1String("http://")}) {
            if (QStringView(_t).mid(s).startsWith(scheme, Qt::CaseInsensitive)) {
                h = s + static_cast<int>(scheme.size());
                break;
            }
        }
        // A host start inside a host read before reads the same host to the
        // same end (a scheme moves the start past itself).
        if (h < _webReached || h >= _n || !isAsciiAlnum(_t[h])) return std::nullopt;
        int reached = h;
        int end = host(h, reached);
        _webReached = std::max(_webReached, reached);
        if (end < 0) return std::nullopt;
        // A port: ":" and 1 to 5 digits; more digits, or a word going on, and
        // the whole is no address.
        if (c(end) == QLatin1Char(':') && isDigit(c(end + 1))) {
            int p = end + 1;
            // Not remembered as read: a host may start right after the ":".
            while (p < _n && isDigit(_t[p]))
                ++p;
            if (p - end - 1 > 5 || (c(p) != QLatin1Char('/') && !endsHere(p))) return std::nullopt;
            end = p;
        }
        if (c(end) == QLatin1Char('/')) {
            int p = end;
            while (p < _n && !_t[p].isSpace())
                ++p;
            _webReached = std::max(_webReached, p);
            return Match{trimPath(end, p), LinkKind::Web};
        }
        if (!endsHere(end)) return std::nullopt;
        return Match{end, LinkKind::Web};
    }

    // The end of a path [from, to) without the punctuation that closes a sentence
    // around it; a ")" stays when the path opened one.
    int trimPath(int from, int to) const
    {
        int open = 0;
        for (int i = from; i < to; ++i) {
            if (_t[i] == QLatin1Char('(')) ++open;
            if (_t[i] == QLatin1Char(')')) --open;
        }
        static const QString closing = QStringLiteral(".,;:!?'\"]}>*");
        while (to > from + 1) {
            const QChar last = _t[to - 1];
            if (last == QLatin1Char(')') && open < 0) {
                ++open;
                --to;
            } else if (closing.contains(last)) {
                --to;
            } else {
                break;
            }
        }
        return to;
    }

    std::optional<Match> email(int s)
    {
        if (s < _emailReached || !isAsciiAlnum(_t[s])) return std::nullopt;
        int at = s;
        while (at < _n && isLocalChar(_t[at]))
            ++at;
        _emailReached = at;
        if (at >= _n || _t[at] != QLatin1Char('@')) return std::nullopt;
        int reached = at + 1;
        const int end = host(at + 1, reached);
        if (end < 0 || !endsHere(end)) return std::nullopt;
        return Match{end, LinkKind::Email};
    }

    std::optional<Match> phone(int s)
    {
        if (s < _phoneReached) return std::nullopt;
        if (!(_t[s] == QLatin1Char('+') || _t[s] == QLatin1Char('0')) || !isDigit(c(s + 1))) return std::nullopt;
        int p = s + 1;
        while (p < _n && (isDigit(_t[p]) || _t[p] == QLatin1Char('-')))
            ++p;
        _phoneReached = p;
        int end = p;
        while (_t[end - 1] == QLatin1Char('-'))
            --end;
        if (end - s < 4) return std::nullopt;
        // A decimal number or a word goes on: not a number to call.
        if (p < _n && (isWordChar(_t[p]) || _t[p] == QLatin1Char('@'))) return std::nullopt;
        if ((c(p) == QLatin1Char('.') || c(p) == QLatin1Char(',')) && isDigit(c(p + 1))) return std::nullopt;
        return Match{end, LinkKind::Phone};
    }

    const QString& _t;
    const int _n;
    int _webReached = 0;
    int _emailReached = 0;
    int _phoneReached = 0;
};

} // namespace

QList<Run> splitRuns(const QString& text)
{
    QList<Run> runs;
    if (text.isEmpty()) return runs;
    Scanner scanner(text);
    const int n = static_cast<int>(text.size());
    int plainFrom = 0;
    int i = 0;
    while (i < n) {
        const auto match = scanner.at(i);
        if (!match) {
            ++i;
            continue;
        }
        if (i > plainFrom) runs.append({text.mid(plainFrom, i - plainFrom), false, plainFrom});
        runs.append({text.mid(i, match->end - i), true, i});
        plainFrom = i = match->end;
    }
    if (plainFrom < n) runs.append({text.mid(plainFrom), false, plainFrom});
    return runs;
}

LinkKind kindOf(const QString& link)
{
    const QString s = link.trimmed();
    if (s.isEmpty()) return LinkKind::Web;
    Scanner scanner(s);
    const auto match = scanner.at(0);
    if (match && match->end == s.size()) return match->kind;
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
    if (!url.isValid() || !launcher() || !launcher()(url))
        vx::log(QStringLiteral("Could not launch ") + vx::logId(link));
}

} // namespace vx::auto_link
