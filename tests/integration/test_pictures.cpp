// Pictures of contacts and groups, fetched from the sandbox's object store over
// mutual TLS: what arrives is drawn, what is refused leaves the initials, and
// the memory they take is bounded.

#include "file/file_download_worker.h"
#include "file/file_worker.h"
#include "models/conversation.h"
#include "models/message.h"
#include "pictures/certificate_probe.h"
#include "sandbox.h"
#include "screen_session.h"
#include "session/master_controller.h"
#include "session_conversations.h"
#include "test_env.h"
#include "ui/master_page.h"
#include "ui/widgets/contact_icon.h"
#include "util/network_image_ssl.h"
#include "util/settings.h"
#include "util/tls_material.h"
#include "util/vx_color_generator.h"

#include <QDir>
#include <QJsonArray>
#include <QListView>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>

using namespace vx;

namespace {

// Checks how pictures get from the object store to the screen: NetworkImageSSL is asked for an
// address, settle() runs the event loop until the fetch has an outcome, and the sandbox's request
// log tells how often the store was really asked. Client material is fetched once from the sandbox
// without a pairing, and source() hands out copies of it, whole or altered to make the handshake
// fail. Other tests point the client at a probe server that records whether a client certificate
// was sent. The last one draws the home list and compares pixels. The object store address in the
// global settings is shared by all tests, so a test that changes it must put it back.
enum class Trust { Pairing, NoClientCertificate, OtherAuthority };

// The first certificate of a PEM chain.
QByteArray firstCertificate(const QByteArray& chain)
{
    // Cuts the chain right after its first end marker and adds a newline. Without a marker the
    // result is empty.
    const QByteArray end = "-----END CERTIFICATE-----";
    const qsizetype at = chain.indexOf(end);
    return at < 0 ? QByteArray() : chain.left(at + end.size()) + '\n';
}

// Both ids are derived from the time, for example "p-1700000000000", so messages made with the
// same time would share an id. Callers keep the times apart.
std::shared_ptr<Message> message(const QString& text, qint64 t)
{
    auto m = std::make_shared<Message>(text, t);
    m->globalID = QStringLiteral("p-%1").arg(t);
    m->uuid = m->globalID;
    m->isReceived = true;
    return m;
}

// Compares channel by channel and ignores alpha. With the default tolerance, a red of 241 is
// matched by 225 up to 255.
bool near(QColor a, QColor b, int tolerance = 16)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class TestPictures : public QObject {
    Q_OBJECT

    QTemporaryDir _tmp;
    test::Sandbox _sandbox;
    // Filled once in initTestCase(); tests copy it and leave it unchanged, so that one case cannot
    // spoil the material of the next.
    VXTLSInfo _tls;

    // Paths are appended directly to this address, so it has to end in a slash.
    QString store() const { return _sandbox.address(QStringLiteral("objectStoreUrl")); }
    QString picture(const QString& name) const { return store() + QStringLiteral("pictures/") + name; }

    // Builds the callback from which a loader gets its TLS configuration. The callback owns its
    // copy of the material and makes a new configuration per call.
    NetworkImageSSL::TlsSource source(Trust trust = Trust::Pairing) const
    {
        VXTLSInfo tls = _tls;
        // Certificate and key are cleared together; the trusted authorities stay, so only the
        // client's side of the handshake is missing.
        if (trust == Trust::NoClientCertificate) {
            tls.certificateChain.clear();
            tls.privateKey.clear();
        }
        // The client's own certificate becomes the sole trusted one. The store's server
        // certificate does not verify against it, so the handshake fails on the client's side.
        if (trust == Trust::OtherAuthority) tls.trustedCertificates = firstCertificate(_tls.certificateChain);
        return [tls]() -> std::optional<QSslConfiguration> { return sslConfigurationFor(tls); };
    }

    // How many times the store was asked for `path`.
    int requestsFor(const QString& path)
    {
        // Compares the full path, so callers include the leading slash, as in
        // "/pictures/test/portrait-0.png".
        int n = 0;
        for (const auto& r :
             _sandbox.get(QStringLiteral("/store/requests")).value(QStringLiteral("requests")).toArray())
            if (r.toObject().value(QStringLiteral("path")).toString() == path) ++n;
        return n;
    }

    // Only watches and does not start a fetch: picture() must have been called for the address
    // before, or this waits the full 20 s and returns false.
    static bool settle(NetworkImageSSL& images, const QString& url)
    {
        return QTest::qWaitFor(
            [&] {
                const auto s = images.state(url);
                return s == NetworkImageSSL::State::Ready || s == NetworkImageSSL::State::Failed;
            },
            20000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_tmp.isValid());
        // Set before anything else starts, so that temporary files go into a folder that is
        // removed with the test object.
        qputenv("TMPDIR", _tmp.path().toUtf8());
        QDir().mkpath(test::outputDir());
        QString error;
        // Started without a scan, as no pairing takes place here; the material comes from
        // fetchClientCertificate() instead.
        QVERIFY2(_sandbox.start({"--incoming-every-ms", "0", "--no-scan"}, error), qPrintable(error));
        QVERIFY2(_sandbox.fetchClientCertificate(_tls, error), qPrintable(error));
        // Pictures come from the object store alone.
        settings().objectStoreUrl = QUrl(store());
    }

    void cleanupTestCase()
    {
        _sandbox.stop();
        MasterController::destroyInstance();
    }

    // Runs before every data row. The request log is cleared so that the expected counts start at
    // zero, and a sandbox that has gone is reported here with its reason instead of as a puzzling
    // failure later.
    void init()
    {
        QVERIFY2(_sandbox.isRunning(), _sandbox.whyGone().constData());
        _sandbox.post(QStringLiteral("/store/requests/clear"));
    }

    // The last column separates two kinds of refusal. Bad content is judged after one request has
    // been made, while a failed handshake or a plain http address ends before the store sees any
    // request.
    void fetch_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<int>("trust");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<int>("requests"); // however often it is drawn
        QTest::newRow("a portrait") << "pictures/test/portrait-0.png" << int(Trust::Pairing) << true << 1;
        QTest::newRow("a contact's picture") << "pictures/u/5550137.png" << int(Trust::Pairing) << true << 1;
        QTest::newRow("bytes that are no picture") << "pictures/test/garbage.png" << int(Trust::Pairing) << false << 1;
        QTest::newRow("a picture declaring 30000 x 30000")
            << "pictures/test/huge.png" << int(Trust::Pairing) << false << 1;
        QTest::newRow("an answer of 6 MiB") << "pictures/test/heavy.png" << int(Trust::Pairing) << false << 1;
        QTest::newRow("no such picture") << "pictures/test/missing.png" << int(Trust::Pairing) << false << 1;
        QTest::newRow("without a client certificate")
            << "pictures/test/portrait-1.png" << int(Trust::NoClientCertificate) << false << 0;
        QTest::newRow("a server the pairing does not trust")
            << "pictures/test/portrait-2.png" << int(Trust::OtherAuthority) << false << 0;
        // "http:" is a marker and not a path: fetch() replaces it with a real picture's path and
        // changes the scheme of the address.
        QTest::newRow("plain http") << "http:" << int(Trust::Pairing) << false << 0;
    }

    // Asks once, waits for the outcome, then asks five more times. Signals, state, pixmap and the
    // store's request count must all agree on a single fetch.
    void fetch()
    {
        QFETCH(QString, url);
        QFETCH(int, trust);
        QFETCH(bool, shown);
        QFETCH(int, requests);
        const QString path = url == "http:" ? QStringLiteral("pictures/test/portrait-3.png") : url;
        // Only the scheme differs from an address that would work, so the refusal can be put down
        // to the missing TLS.
        const QString address =
            url == "http:" ? QString(store() + path).replace("https://", "http://") : store() + path;

        NetworkImageSSL images(source(Trust(trust)));
        QSignalSpy ready(&images, &NetworkImageSSL::pictureReady);
        QSignalSpy failed(&images, &NetworkImageSSL::pictureFailed);
        // The first call has nothing to return yet and starts the fetch; the picture comes from a
        // later call.
        QVERIFY(images.picture(address).isNull());
        QVERIFY(settle(images, address));
        // Drawn again and again: no second request, whatever the outcome.
        for (int i = 0; i < 5; ++i)
            images.picture(address);
        // Gives the event loop a turn, so that a signal queued by the repeated calls would be
        // counted below.
        QTest::qWait(0);

        QCOMPARE(images.state(address), shown ? NetworkImageSSL::State::Ready : NetworkImageSSL::State::Failed);
        QCOMPARE(int(ready.size()), shown ? 1 : 0);
        QCOMPARE(int(failed.size()), shown ? 0 : 1);
        const QPixmap got = images.picture(address);
        QCOMPARE(got.isNull(), !shown);
        // The size is checked for pictures that are shown; a refused one yields a null pixmap.
        if (shown) QCOMPARE(got.size(), QSize(160, 160));
        QCOMPARE(requestsFor("/" + path), requests);
    }

    // ---- The client certificate goes only to verified hosts ----

    void pictureElsewhereIsNotFetched()
    {
        // A profile may name any https host: only the object store's is asked.
        test::CertificateProbe elsewhere;
        QVERIFY(elsewhere.listen());
        test::LogCapture log;
        NetworkImageSSL images(source());
        const QString url = elsewhere.url().toString() + QStringLiteral("u/1.png");
        images.picture(url);
        // No settle() before this check: the address is refused within the call itself, before any
        // connection is made.
        QCOMPARE(images.state(url), NetworkImageSSL::State::Failed);
        QVERIFY(log.contains(QStringLiteral("not at the object store")));
        // Given time to knock, nobody did.
        const QString here = picture(QStringLiteral("test/portrait-5.png"));
        images.picture(here);
        QVERIFY(settle(images, here));
        QCOMPARE(elsewhere.connections, 0);
    }

    void clientCertificateOnlyToVerifiedHosts_data()
    {
        // "sent" says whether the probe should have received a client certificate. The row that
        // expects true proves that the probe can notice one, without which the two false rows
        // would mean little.
        QTest::addColumn<QString>("client");
        QTest::addColumn<bool>("sent");
        QTest::newRow("the picture fetch") << "picture" << false;
        QTest::newRow("a download") << "download" << false;
        // The probe itself: the same material with the handshake let run on.
        QTest::newRow("without the interruption, the leak the probe sees") << "uninterrupted" << true;
    }

    // Each client connects to the probe with valid client material, and the probe then reports
    // what it was given.
    void clientCertificateOnlyToVerifiedHosts()
    {
        QFETCH(QString, client);
        QFETCH(bool, sent);
        // The object store's address names a TLS 1.2 server the pairing does
        // not trust, which asks for the client's certificate.
        test::CertificateProbe probe;
        QVERIFY(probe.listen());
        const QUrl store = settings().objectStoreUrl;
        settings().objectStoreUrl = probe.url();
        // A failing QVERIFY returns from the function at once, so the address is restored by a
        // guard and not by a last line that might not be reached.
        const auto restore = qScopeGuard([store] { settings().objectStoreUrl = store; });

        if (client == QLatin1String("picture")) {
            // The probe's address now counts as the object store, so the loader does connect and
            // the refusal has to come from the handshake.
            NetworkImageSSL images(source());
            const QString url = probe.url().toString() + QStringLiteral("pictures/u/1.png");
            images.picture(url);
            QVERIFY(settle(images, url));
            QCOMPARE(images.state(url), NetworkImageSSL::State::Failed);
        } else if (client == QLatin1String("download")) {
            VXDownloader job;
            job.tlsInfo = _tls;
            job.baseUrl = probe.url();
            job.address = QStringLiteral("object");
            job.key = QByteArray(32, 'k');
            job.nonce = QByteArray(8, 'n');
            job.targetPath = _tmp.filePath(QStringLiteral("probe.bin"));
            job.expectedSize = 16;
            job.expectedChecksum = QByteArray(32, 'c');
            QVariantList messages;
            // The worker runs a copy of the job and its replies are collected in messages, which
            // is declared first and so outlives the worker. The reply -1 is taken as the failure.
            BackgroundWorker worker(
                QStringLiteral("download"), this, [&messages](const QVariant& v) { messages << v; },
                [job](ReplyPort& port) mutable { job.download(port); });
            QTRY_VERIFY_WITH_TIMEOUT(messages.contains(QVariant(-1)), 20000);
        } else {
            QSslConfiguration config = sslConfigurationFor(_tls);
            // Lets the handshake run to its end before the server's certificate is rejected. By
            // then the client certificate has been sent, although the request still fails with a
            // handshake error.
            config.setHandshakeMustInterruptOnError(false);
            QNetworkAccessManager manager;
            QNetworkRequest request(probe.url());
            request.setSslConfiguration(config);
            std::unique_ptr<QNetworkReply> reply(manager.get(request));
            QTRY_VERIFY_WITH_TIMEOUT(reply->isFinished(), 20000);
            QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
        }
        // Without a connection the probe would have seen no certificate either, and the false rows
        // would pass for the wrong reason.
        QTRY_VERIFY(probe.connections >= 1); // the client did go there
        QCOMPARE(probe.clientCertificates > 0, sent);
        if (sent) QVERIFY(!probe.lastSubject.isEmpty());
    }

    void theCacheKeepsToItsBound()
    {
        NetworkImageSSL::Limits limits;
        // A 160 x 160 picture at 4 bytes a pixel takes 102,400 bytes, so the limit is 204,800 and
        // a third picture has to push one out.
        limits.cacheBytes = 2LL * 160 * 160 * 4; // two pictures
        NetworkImageSSL images(source(), limits);
        const QStringList urls{picture("test/portrait-0.png"), picture("test/portrait-1.png"),
                               picture("test/portrait-2.png")};
        // Loaded one after the other, each settled before the next, so that the order of last use
        // is certain: 0, 1, 2.
        for (const QString& url : urls) {
            images.picture(url);
            QVERIFY(settle(images, url));
            QCOMPARE(images.state(url), NetworkImageSSL::State::Ready);
        }
        QCOMPARE(images.cachedCount(), 2);
        QVERIFY(images.cachedBytes() <= limits.cacheBytes);
        // The least recently drawn went first ...
        QCOMPARE(images.state(urls[0]), NetworkImageSSL::State::None);
        // ... and comes again when it is drawn again, pushing out the next oldest.
        QVERIFY(images.picture(urls[0]).isNull());
        // After the third load the cache held 1 and 2. Fetching 0 again makes 1 the oldest, so 1
        // goes and 2 stays.
        QVERIFY(settle(images, urls[0]));
        QCOMPARE(images.state(urls[1]), NetworkImageSSL::State::None);
        QCOMPARE(images.state(urls[2]), NetworkImageSSL::State::Ready);
        // One request for the first load and one after the eviction; had the bytes been kept
        // somewhere else, the second would be missing.
        QCOMPARE(requestsFor("/pictures/test/portrait-0.png"), 2);
    }

    // Walks one loader through the states None, Loading, Ready and back to None, with the callback
    // deciding whether there is a pairing.
    void nothingIsFetchedBeforePairingAndLogoutForgets()
    {
        bool paired = false;
        const auto pairing = source();
        // Holds the flag by reference, so that switching it later affects the loader already
        // built.
        NetworkImageSSL images([&paired, pairing]() -> std::optional<QSslConfiguration> {
            if (!paired) return std::nullopt;
            return pairing();
        });
        const QString url = picture("test/portrait-4.png");
        QVERIFY(images.picture(url).isNull());
        // Without a configuration the state stays None and not Failed; a failure would be
        // remembered and the picture not fetched after pairing.
        QCOMPARE(images.state(url), NetworkImageSSL::State::None);
        paired = true;
        images.picture(url);
        // The same address is fetched now, and the state changes within the call, before the event
        // loop runs.
        QCOMPARE(images.state(url), NetworkImageSSL::State::Loading);
        QVERIFY(settle(images, url));
        QCOMPARE(images.state(url), NetworkImageSSL::State::Ready);
        images.clear();
        QCOMPARE(images.state(url), NetworkImageSSL::State::None);
        QCOMPARE(images.cachedCount(), 0);
        // A fetch under way when the session ends reports nothing.
        QSignalSpy ready(&images, &NetworkImageSSL::pictureReady);
        // No event loop runs between the request and clear(), so the fetch is certain to be
        // unfinished when it is dropped.
        images.picture(url);
        images.clear();
        // Another loader asked at the same moment has long had its answer.
        NetworkImageSSL other(pairing);
        other.picture(url);
        QVERIFY(settle(other, url));
        QCOMPARE(other.state(url), NetworkImageSSL::State::Ready);
        // The spy was created after the first load, so a single count here could only come from
        // the dropped fetch.
        QCOMPARE(int(ready.size()), 0);
        QCOMPARE(images.state(url), NetworkImageSSL::State::None);
    }

    void aFailureIsLoggedWithoutTheAddressesSecrets()
    {
        test::LogCapture log;
        NetworkImageSSL images(source());
        // Puts a token in the query and a user name with password before the host, the two places
        // where an address can carry credentials.
        QString url = picture("test/missing.png?token=s3cret");
        url.replace("https://", "https://ann:pa55word@");
        images.picture(url);
        QVERIFY(settle(images, url));
        // One failure gives exactly one line. It names the picture by logId() and states the
        // reason, so the log stays useful without the address.
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines()[0].startsWith("Picture not shown: " + logId(url) + ": HTTP status 404"),
                 qPrintable(log.lines()[0]));
        QVERIFY(!log.lines()[0].contains("s3cret") && !log.lines()[0].contains("pa55word"));
        QVERIFY(!log.lines()[0].contains(picture("test/missing.png")));
    }

    void avatarsInTheHomeList()
    {
        // Sets the pairing material on the controller directly, as no pairing has run; it is taken
        // away again at the end of the test.
        MasterController::instance().tlsInfo = _tls;
        QString familyId;
        // The path of a group's picture contains the conversation id, which is looked up by name
        // in the sandbox.
        for (const auto& c :
             _sandbox.get(QStringLiteral("/conversations")).value(QStringLiteral("conversations")).toArray())
            if (c.toObject().value("name").toString() == QLatin1String("Family"))
                familyId = c.toObject().value("conversationID").toString();
        QVERIFY(!familyId.isEmpty());

        // An empty url means the row has no picture at all. "picture" tells whether one should be
        // drawn, and "face" is read only if so.
        struct Row {
            QString name;
            bool group;
            QString url;
            bool picture;
            QColor face; // the colour in the middle of the face
        };
        // Covers contacts and a group with pictures, names without one, and two addresses that
        // fail, one with unusable bytes and one missing at the store. The last two names also test
        // the initials.
        const QList<Row> rows{
            {"Bruno Lindqvist", false, picture("u/5550137.png"), true, QColor(241, 194, 125)},
            {"Family", true, picture("g/" + familyId + ".png"), true, QColor(175, 180, 190)},
            {"Chiara Bellandi", false, picture("u/5550174.png"), true, QColor(224, 172, 105)},
            {"Amara Okafor", false, QString(), false, {}},
            {"Broken Picture", false, picture("test/garbage.png"), false, {}},
            {"👩‍🚀 Space crew", true, QString(), false, {}},
            {"   Leading Spaces", false, picture("test/missing.png"), false, {}},
        };
        // Rows are a minute apart, the first being the newest. The second message of a row is one
        // second later, so ids made from the times do not clash.
        qint64 t = 1'700'000'000'000;
        qint64 pin = 880000;
        QList<Conversation*> made;
        for (const Row& r : rows) {
            Conversation* c = r.group ? test::conversations().findOrCreateGroupBy("G-" + r.name, r.name)
                                      : test::conversations().findOrCreateContactBy(++pin, r.name, r.url);
            // The call that creates a group takes no picture address, unlike the one for contacts,
            // so it is set afterwards.
            if (r.group && !r.url.isEmpty()) c->profileUrl = r.url;
            c->addMessage(message(r.name + " says hi", t));
            c->addMessage(message("How are things?", t + 1000));
            c->_updateLastUpdateTime();
            t -= 60'000;
            made << c;
        }
        test::conversations().notifyConversationListChanged();

        test::ScreenSession session;
        QWidget window;
        window.resize(350, 640);
        auto* page = new MasterPage(session, &window);
        page->setGeometry(window.rect());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        NetworkImageSSL& pictures = session.pictures();
        // Failing addresses are awaited too, since initials drawn while a fetch is still open
        // would prove nothing. As settle() does not fetch, the page must have asked for each
        // picture itself.
        for (const Row& r : rows)
            if (!r.url.isEmpty()) QVERIFY(settle(pictures, r.url));
        QListView* list = page->listView();

        const QImage shot = list->viewport()->grab().toImage();
        QVERIFY(window.grab().save(test::outputDir() + "/avatars_home_list.png"));
        for (int i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            // The row is looked up by its conversation, so the check does not depend on how the
            // list is sorted.
            const int at = static_cast<int>(page->shownConversations().indexOf(made[i]));
            QVERIFY2(at >= 0, qPrintable(r.name));
            const QRect rect = list->visualRect(list->model()->index(at, 0));
            // Repeats the layout of the row: a 40 x 40 avatar, 12 px from the left and centred in
            // the height less 1 px. In a row 65 px high it starts (65 - 1 - 40) / 2 = 12 px down.
            // A change of that layout has to be made here too.
            const QRectF avatar(rect.left() + 12, rect.top() + (rect.height() - 1 - 40) / 2.0, 40, 40);
            if (r.picture) {
                // The sample lies on the vertical middle line, 16 px below the avatar's top and so
                // 4 px above its centre.
                const QPoint face(int(avatar.center().x()), int(avatar.top() + 16));
                QVERIFY2(near(shot.pixelColor(face), r.face), qPrintable(r.name));
            } else {
                // Only 4 px below the top edge, above the initials, where the plain colour of the
                // disc shows; hence the tighter tolerance of 4.
                const QPoint disc(int(avatar.center().x()), int(avatar.top() + 4));
                // The colour depends on the first UTF-16 unit of the raw name. For the name with
                // leading spaces that is a space, although its initial is "L".
                QVERIFY2(near(shot.pixelColor(disc), QColor::fromRgba(VXColorGenerator::getColor(r.name.left(1))), 4),
                         qPrintable(r.name));
            }
        }
        // The emoji consists of several code points joined into one visible character, which must
        // be kept whole and not cut after its first unit.
        QCOMPARE(ContactIcon::initials(rows[5].name, true), QStringLiteral("👩‍🚀"));
        QCOMPARE(ContactIcon::initials(rows[6].name, false), QStringLiteral("L"));
        MasterController::instance().tlsInfo.reset();
        test::conversations().clear();
    }
};

QTEST_MAIN(TestPictures)
#include "test_pictures.moc"
