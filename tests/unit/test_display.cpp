// The display functions shared by the lists and the conversation page.

#include "ui/widgets/contact_icon.h"
#include "util/time_format.h"
#include "util/utils.h"
#include "util/vx_color_generator.h"

#include <QDateTime>
#include <QTest>

using namespace vx;

class TestDisplay : public QObject {
    Q_OBJECT

private slots:
    void lastSeen_data()
    {
        QTest::addColumn<qint64>("ago"); // ms before now (14 Dec 2026, 01:00 local time); negative lies in the future
        QTest::addColumn<QString>("expected");
        const qint64 minute = 60'000, hour = 60 * minute, day = 24 * hour;
        QTest::newRow("just now") << qint64(5'000) << "00:59";
        QTest::newRow("23 h 59 min") << 23 * hour + 59 * minute << "01:01";
        QTest::newRow("exactly 24 h") << day << "Yesterday";
        QTest::newRow("47 h") << 47 * hour << "Yesterday";
        QTest::newRow("2 days") << 2 * day << "Saturday";
        QTest::newRow("6 d 23 h") << 6 * day + 23 * hour << "Monday";
        QTest::newRow("7 days") << 7 * day << "07/12/2026";
        QTest::newRow("a year") << 365 * day << "14/12/2025";
        QTest::newRow("in the future") << -3 * day << "01:00";
    }

    void lastSeen()
    {
        QFETCH(qint64, ago);
        QFETCH(QString, expected);
        const qint64 now = QDateTime(QDate(2026, 12, 14), QTime(1, 0)).toMSecsSinceEpoch();
        QCOMPARE(time_format::timestampToLastSeen(now - ago, now), expected);
    }

    void lastSeenOfNothingIsEmpty()
    {
        QCOMPARE(time_format::timestampToLastSeen(0, 1'000'000), QString());
        QCOMPARE(time_format::timestampToLastSeen(-5, 1'000'000), QString());
    }

    void lastSeenCountsElapsedPeriodsNotCalendarDays()
    {
        const qint64 now = QDateTime(QDate(2026, 12, 14), QTime(1, 0)).toMSecsSinceEpoch();
        const qint64 lastEvening = QDateTime(QDate(2026, 12, 13), QTime(23, 0)).toMSecsSinceEpoch();
        QCOMPARE(time_format::timestampToLastSeen(lastEvening, now), QStringLiteral("23:00"));
    }

    void colors()
    {
        QCOMPARE(VXColorGenerator::getColor(QStringLiteral("#")), 0xFF7986CBu);
        QCOMPARE(VXColorGenerator::getColor(QStringLiteral("Dana")), 0xFF4DD0E1u);
        QCOMPARE(VXColorGenerator::getColor(QStringLiteral("A")), 0xFF90A4AEu);
        QSet<quint32> seen;
        for (char c = 'A'; c <= 'Z'; ++c) {
            const quint32 color = VXColorGenerator::getColor(QString(QLatin1Char(c)));
            QVERIFY(std::find(VXColorGenerator::MATERIAL.begin(), VXColorGenerator::MATERIAL.end(), color) !=
                    VXColorGenerator::MATERIAL.end());
            seen.insert(color);
        }
        QVERIFY2(seen.size() >= 8, "initials should spread over the palette");
        // Stable across runs and builds: a fixed value for a fixed text.
        QCOMPARE(VXColorGenerator::stableHash(QStringLiteral("Vantyx")), 509842394);
        QCOMPARE(VXColorGenerator::stableHash(QStringLiteral("Dana")), 427646952);
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("group");
        QTest::addColumn<QString>("expected");
        QTest::newRow("group a") << "a" << true << "A";
        QTest::newRow("group dev team") << "dev team" << true << "DE";
        QTest::newRow("contact bob") << "bob" << false << "B";
        QTest::newRow("empty") << "" << true << "";
        // Whole characters: never half an emoji or a letter without its accent.
        QTest::newRow("contact starting with an emoji") << "😀 Smile" << false << "😀";
        QTest::newRow("emoji with a skin tone") << "👍🏽 Thumbs" << false << "👍🏽";
        QTest::newRow("joined emoji sequence") << "👨‍👩‍👧 Home" << false << "👨‍👩‍👧";
        QTest::newRow("flag") << "🇩🇪 Berlin" << true << "🇩🇪";
        QTest::newRow("group of two emoji") << "🎸🥁 Band" << true << "🎸🥁";
        QTest::newRow("letter outside the basic plane") << "𝒜lice" << false << "𝒜";
        QTest::newRow("combining accent") << QString("e\u0301mile") << false << QString("E\u0301");
        // A direction override or a mark before the name is invisible: the first letter counts.
        QTest::newRow("direction override first") << QString("\u202EMallory") << false << "M";
        QTest::newRow("marks first") << QString("\u200F\u2068 eve") << false << "E";
        QTest::newRow("leading spaces, contact") << "   bob" << false << "B";
        QTest::newRow("leading spaces, group") << " \t dev team" << true << "DE";
        QTest::newRow("group whose second character is a space") << "a b" << true << "A";
        QTest::newRow("spaces only") << "   " << false << "";
    }

    void initials()
    {
        QFETCH(QString, name);
        QFETCH(bool, group);
        QFETCH(QString, expected);
        QCOMPARE(ContactIcon::initials(name, group), expected);
        ContactIcon icon(name, group);
        QCOMPARE(icon.text(), expected);
        QCOMPARE(icon.color(), VXColorGenerator::getColor(name.left(1)));
        QCOMPARE(icon.size(), QSize(40, 40));
    }

    void properUrl_data()
    {
        QTest::addColumn<QString>("in");
        QTest::addColumn<QString>("out");
        QTest::newRow("intact") << "https://img.example/a.png"
                                << "https://img.example/a.png";
        QTest::newRow("collapsed slash") << "https:/img.example/a.png"
                                         << "https://img.example/a.png";
        QTest::newRow("empty") << ""
                               << "";
    }

    void properUrl()
    {
        QFETCH(QString, in);
        QFETCH(QString, out);
        QCOMPARE(getProperUrl(in), out);
    }

    void fileExtension_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("ext");
        QTest::newRow("last part") << "report.final.PDF"
                                   << "PDF";
        QTest::newRow("tar") << "backup.tar"
                             << "tar";
        QTest::newRow("cut to five") << "video.longext"
                                     << "longe";
        QTest::newRow("no dot") << "README"
                                << "";
        QTest::newRow("blanks trimmed") << "  photo.jpg  "
                                        << "jpg";
    }

    void fileExtension()
    {
        QFETCH(QString, name);
        QFETCH(QString, ext);
        QCOMPARE(getFileExtension(name), ext);
    }

    void senderName_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("plain") << "Ann"
                               << "Ann"
                               << "";
        QTest::newRow("number and name") << "0123456789 ~Ann"
                                         << "0123456789"
                                         << "~Ann";
        QTest::newRow("inside a text") << "x 0123456789  ~Bob"
                                       << "0123456789"
                                       << "~Bob";
        QTest::newRow("nine digits") << "012345678 ~Bob"
                                     << "012345678 ~Bob"
                                     << "";
    }

    void senderName()
    {
        QFETCH(QString, text);
        QFETCH(QString, first);
        QFETCH(QString, second);
        const auto parts = splitSenderName(text);
        QCOMPARE(parts.first, first);
        QCOMPARE(parts.second, second);
    }

    void ellipsis()
    {
        QCOMPARE(truncateWithEllipsis(3, QStringLiteral("abcdef")), QStringLiteral("abc..."));
        QCOMPARE(truncateWithEllipsis(6, QStringLiteral("abcdef")), QStringLiteral("abcdef"));
        QCOMPARE(truncateWithEllipsis(10, QString()), QString());
    }
};

QTEST_MAIN(TestDisplay)
#include "test_display.moc"
