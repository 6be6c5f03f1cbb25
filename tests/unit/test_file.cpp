// The file engine without network: the piece-wise cipher against one-pass
// Salsa20, the encryption worker and its messages, the upload entry's states,
// the data folder's privacy, the file kind, size and thumbnail helpers, and
// the upload's waits for a link that is not there (a local port where nothing
// listens, on a clock moved by hand).

#include "fake_time.h"
#include "file/file_cipher.h"
#include "file/file_download.h"
#include "file/file_transfer_limits.h"
#include "file/file_upload.h"
#include "file/file_upload_encoder.h"
#include "file/file_upload_helpers.h"
#include "file/file_upload_tus.h"
#include "file/file_worker.h"
#include "platform/interfaces.h"
#include "platform/plugin_registry.h"
#include "test_env.h"
#include "ui/widgets/media/file_icon.h"
#include "util/data_folder.h"
#include "util/errors.h"
#include "util/utils.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vx;

namespace {

// The seed fixes the bytes, so a failing case fails the same way in the next run. Callers give
// key, nonce and plain text different seeds to keep them unrelated.
QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QRandomGenerator gen(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(gen.bounded(256));
    return bytes;
}

// The reference the cipher tests compare with: libsodium takes the whole text in one call, with
// the block counter starting at 0. It reads 32 bytes of key and 8 of nonce without checking their
// sizes. Salsa20 XORs a key stream, so the same call also deciphers, and text and result have
// equal length.
QByteArray onePass(const QByteArray& plain, const QByteArray& key, const QByteArray& nonce)
{
    QByteArray out(plain.size(), Qt::Uninitialized);
    if (plain.isEmpty()) return out;
    crypto_stream_salsa20_xor_ic(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(plain.constData()), plain.size(),
                                 reinterpret_cast<const unsigned char*>(nonce.constData()), 0,
                                 reinterpret_cast<const unsigned char*>(key.constData()));
    return out;
}

// Gives the content back so a caller can write a file and keep its plain text in one expression.
// The file is closed when the function returns, so the code under test finds all of it on disk.
QByteArray writeFile(const QString& path, const QByteArray& content)
{
    QFile f(path);
    // Ends the whole test program: the tests that need this file would mean nothing without it.
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write test file");
    f.write(content);
    return content;
}

// A file that cannot be opened reads as an empty array, the same as a file of zero bytes.
QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// QtTest runs the private slots in the order they are declared, and a slot ending in _data
// supplies the rows for the one it is named after. The slots share one process, and with it
// TMPDIR, the transfer limits, the plugin registry and the download register, so what one slot
// changes there the next ones see.
class TestFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // sodium_init returns 1 when the library is already initialised and a negative number only
        // on failure, so 0 and above both pass.
        QVERIFY(sodium_init() >= 0);
        QVERIFY(_tmp.isValid());
        // Puts the data folder inside this object's own temporary directory. The later slots build
        // their expected paths on it, and those that point TMPDIR elsewhere set it back to this.
        qputenv("TMPDIR", _tmp.path().toUtf8());
    }

    void pieceWiseEqualsOnePass_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<QList<qsizetype>>("chunks"); // sizes of the chunks fed in turn; the rest in one
        // A value of -1 in this column or the next means the row does not check it; 0 is a real
        // expectation.
        QTest::addColumn<qint64>("counterBeforeEnd");
        QTest::addColumn<qsizetype>("carryBeforeEnd");
        QTest::newRow("empty") << qsizetype(0) << QList<qsizetype>{} << qint64(0) << qsizetype(0);
        QTest::newRow("one byte") << qsizetype(1) << QList<qsizetype>{} << qint64(0) << qsizetype(1);
        QTest::newRow("65535 in one chunk: only the end enciphers")
            << qsizetype(65535) << QList<qsizetype>{} << qint64(0) << qsizetype(65535);
        // Whole 64-byte blocks are enciphered and the remainder is carried: 1025 * 64 = 65600,
        // which leaves 1 of the 65601 bytes.
        QTest::newRow("65601 in one chunk: 1025 blocks, then 1 byte")
            << qsizetype(65601) << QList<qsizetype>{} << qint64(1025) << qsizetype(1);
        // The listed chunks add up to 165544 bytes, so the test feeds the last 34456 in one
        // further call. The chunk sizes are not multiples of 64 except by sum: 1 and 63 complete a
        // block together, and 65473 then ends one byte into the next.
        QTest::newRow("odd chunks across pieces")
            << qsizetype(200000) << QList<qsizetype>{1, 63, 65473, 7, 100000} << qint64(-1) << qsizetype(-1);
    }

    void pieceWiseEqualsOnePass()
    {
        QFETCH(qsizetype, size);
        QFETCH(QList<qsizetype>, chunks);
        QFETCH(qint64, counterBeforeEnd);
        QFETCH(qsizetype, carryBeforeEnd);
        const QByteArray key = randomBytes(32, 1), nonce = randomBytes(8, 2), plain = randomBytes(size, 3);

        // The counter starts at 0 and the carry is empty, the same starting point as in onePass.
        // Another start would shift the key stream and change every block.
        PieceCipherState state{key, nonce, 0, {}, kPieceSize};
        QByteArray out, piece;
        qsizetype at = 0;
        for (qsizetype n : chunks) {
            // A call may give out fewer bytes than it was fed, or none, because the rest stays in
            // the carry. The piece is therefore appended after each call, before the next one
            // reuses the buffer.
            cipherChunk(state, plain.constData() + at, n, piece);
            out += piece;
            at += n;
        }
        // Skipped for the empty row, which goes straight to cipherFinish and so also checks that
        // finishing without any input gives no output.
        if (at < size) {
            cipherChunk(state, plain.constData() + at, size - at, piece);
            out += piece;
        }
        // Counter and carry are looked at before cipherFinish, because that call enciphers what is
        // still carried.
        if (counterBeforeEnd >= 0) QCOMPARE(state.counter, counterBeforeEnd);
        if (carryBeforeEnd >= 0) QCOMPARE(state.carry.size(), carryBeforeEnd);
        cipherFinish(state, piece);
        out += piece;
        // The length is compared first: a lost or doubled carry then shows as a number and not as
        // two long arrays that differ.
        QCOMPARE(out.size(), size);
        QCOMPARE(out, onePass(plain, key, nonce));
    }

    void randomChunksOfAMultiMegabyteFile()
    {
        // 5 MiB is a multiple of 64, so the additional 17 bytes leave an incomplete block for
        // cipherFinish at the end.
        const QByteArray key = randomBytes(32, 4), nonce = randomBytes(8, 5),
                         plain = randomBytes(5 * 1024 * 1024 + 17, 6);
        QRandomGenerator gen(7);
        PieceCipherState state{key, nonce, 0, {}, kPieceSize};
        QByteArray out, piece;
        for (qsizetype at = 0; at < plain.size();) {
            // The upper bound is exclusive, so a chunk has 1 to 299999 bytes. The minimum of 1
            // keeps the loop moving, and the cut to the remaining size keeps the last chunk inside
            // the array.
            const qsizetype n = std::min<qsizetype>(plain.size() - at, gen.bounded(1, 300000));
            cipherChunk(state, plain.constData() + at, n, piece);
            // Bounds the memory: what is carried over must stay below one piece plus one largest
            // chunk, however long the file is.
            QVERIFY(state.carry.size() < kPieceSize + 300000);
            out += piece;
            at += n;
        }
        cipherFinish(state, piece);
        out += piece;
        QCOMPARE(out, onePass(plain, key, nonce));
    }

    // The worker reports 0, progress per chunk, then the result; its output
    // deciphers back to the file and its checksum is the plain file's SHA-256.
    void encoderMessagesInOrder_data()
    {
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<int>("progressMessages");
        QTest::newRow("empty") << qsizetype(0) << 0;
        QTest::newRow("one byte") << qsizetype(1) << 1;
        // A chunk here is 1 MiB, so 3.5 MiB takes four reads, the last one half full, and each
        // read gives one progress message.
        QTest::newRow("three and a half chunks") << qsizetype(3 * 1024 * 1024 + 512 * 1024) << 4;
    }

    void encoderMessagesInOrder()
    {
        QFETCH(qsizetype, size);
        QFETCH(int, progressMessages);
        const QString source = _tmp.filePath(QStringLiteral("plain-%1").arg(size));
        const QByteArray plain = writeFile(source, randomBytes(size, 8));
        FileEncoder encoder;
        encoder.key = randomBytes(32, 9);
        encoder.nonce = randomBytes(8, 10);
        encoder.source = source;
        encoder.outputPath = source + QStringLiteral(".enc");

        QObject context;
        QVariantList messages;
        // The worker is declared after the context and the list, so it is destroyed before them
        // and its callback cannot reach a list that is gone. The job captures the encoder by value
        // and works on its own copy.
        BackgroundWorker worker(
            QStringLiteral("encoder"), &context, [&](const QVariant& m) { messages << m; },
            [encoder](ReplyPort& port) {
                encodeInBackground({encoder, &port});
            });
        // The result ends the series, so the wait is for the last message to be one. The exact
        // type is compared as well, since canConvert alone would also accept a type that merely
        // converts.
        QTRY_VERIFY_WITH_TIMEOUT(!messages.isEmpty() && messages.last().canConvert<FileEncoderResult>() &&
                                     messages.last().metaType() == QMetaType::fromType<FileEncoderResult>(),
                                 10000);
        QCOMPARE(messages.first().typeId(), QMetaType::Int);
        QCOMPARE(messages.first().toInt(), 0);
        // The two besides the progress messages are the opening 0 and the result: the file of
        // three and a half chunks gives 4 + 2 = 6.
        QCOMPARE(messages.size(), progressMessages + 2);
        // Starts below 0 so that a first progress of 0.0 passes the strict comparison.
        double last = -1;
        for (int i = 1; i <= progressMessages; ++i) {
            QCOMPARE(messages[i].typeId(), QMetaType::Double);
            // Progress must rise strictly and stay under 100. The result message, not a progress
            // of 100, says that the work is done.
            QVERIFY(messages[i].toDouble() > last && messages[i].toDouble() < 100);
            last = messages[i].toDouble();
        }
        if (progressMessages > 0) QCOMPARE(messages[1].toDouble(), 0.0);
        const auto result = messages.last().value<FileEncoderResult>();
        QCOMPARE(result.path, encoder.outputPath);
        QCOMPARE(result.checksum, QCryptographicHash::hash(plain, QCryptographicHash::Sha256));
        QCOMPARE(readFile(result.path), onePass(plain, encoder.key, encoder.nonce));
    }

    // A source that cannot be read gives the opening 0 and then the integer -1. No progress and no
    // result follow, so a listener tells failure from success by the type of the last message.
    void encoderReportsUnreadableSource()
    {
        FileEncoder encoder;
        encoder.key = randomBytes(32, 1);
        encoder.nonce = randomBytes(8, 2);
        encoder.source = _tmp.filePath(QStringLiteral("missing"));
        encoder.outputPath = _tmp.filePath(QStringLiteral("missing.enc"));
        QObject context;
        QVariantList messages;
        BackgroundWorker worker(
            QStringLiteral("encoder"), &context, [&](const QVariant& m) { messages << m; },
            [encoder](ReplyPort& port) {
                encodeInBackground({encoder, &port});
            });
        QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 2, 5000);
        QCOMPARE(messages[0].toInt(), 0);
        QCOMPARE(messages[1].typeId(), QMetaType::Int);
        QCOMPARE(messages[1].toInt(), -1);
    }

    // Cancelling during "Encrypting ..." stops the worker; the output, already
    // reserved at the file's full length, must not stay behind in the data folder.
    void stoppedEncoderLeavesNoFile()
    {
        const QString source = _tmp.filePath(QStringLiteral("large"));
        // With the chunk size of 1024 set below, 32 MiB makes 32768 turns.
        writeFile(source, randomBytes(32LL * 1024 * 1024, 12));
        FileEncoder encoder;
        encoder.key = randomBytes(32, 1);
        encoder.nonce = randomBytes(8, 2);
        encoder.source = source;
        encoder.outputPath = source + QStringLiteral(".enc");
        encoder.chunkSize = 1024; // tens of thousands of turns: the stop lands mid-way
        QObject context;
        // Declared before it is created because the callback has to reach the worker to stop it.
        // The callback captures this variable by reference, and it is filled by the time a message
        // is delivered.
        std::unique_ptr<BackgroundWorker> worker;
        bool finished = false;
        bool stopped = false;
        worker = std::make_unique<BackgroundWorker>(
            QStringLiteral("encoder"), &context,
            [&](const QVariant& m) {
                finished = finished || m.metaType() == QMetaType::fromType<FileEncoderResult>();
                // Stopped at the first progress report, as the upload dialog's "Cancel" does.
                if (m.typeId() == QMetaType::Double && !stopped) {
                    // Called from inside the worker's own message callback, so stop() has to work
                    // from there. The flag lets it happen once, even if further progress messages
                    // are still delivered.
                    worker->stop();
                    stopped = true;
                }
            },
            [encoder](ReplyPort& port) {
                encodeInBackground({encoder, &port});
            });
        // Waiting for either outcome ends the test quickly if the encoder got through without
        // being stopped. The next check then fails, as the run would say nothing about cancelling.
        QTRY_VERIFY_WITH_TIMEOUT(stopped || finished, 10000);
        QVERIFY(stopped);
        QVERIFY(!QFile::exists(encoder.outputPath));
    }

    // The entry: key and nonce are fresh, encryption runs to event 1, and
    // toFileData refuses every state but 4.
    void uploadEntryEncrypts()
    {
        const QString source = _tmp.filePath(QStringLiteral("holiday photo.jpg"));
        const QByteArray plain = writeFile(source, randomBytes(300000, 11));
        auto entry = UploadRegisterEntry::create(source, file_type::image, plain.size());
        // A second entry for the very same file. Two texts enciphered with the same key and nonce
        // would share a key stream, so not even equal sources may share them.
        auto other = UploadRegisterEntry::create(source, file_type::image, plain.size());
        QCOMPARE(entry->fileName, QStringLiteral("holiday photo.jpg"));
        QCOMPARE(entry->fileEncryptionKey.size(), 32);
        QCOMPARE(entry->fileNonce.size(), 8);
        QVERIFY(entry->fileEncryptionKey != other->fileEncryptionKey);
        QVERIFY(entry->fileNonce != other->fileNonce);
        QCOMPARE(entry->workerName.size(), 16);
        QCOMPARE(entry->encryptedFileName, entry->workerName);

        QVariantList events;
        // Listens before startEncoding, because the stream does not keep events for later
        // listeners. The subscription stays in a local so that it lasts to the end of the slot.
        auto sub = entry->getStream().listen([&](const QVariant& e) { events << e; });
        entry->startEncoding();
        // The state changes within the call itself, before the event loop has delivered anything
        // from the worker.
        QCOMPARE(entry->state, 1);
        QTRY_VERIFY_WITH_TIMEOUT(
            !events.isEmpty() && events.last().typeId() == QMetaType::Int && events.last().toInt() == 1, 10000);
        QCOMPARE(events.first().toInt(), 0);
        QCOMPARE(entry->state, 2);
        QCOMPARE(entry->encodingProgress, 100.0);
        QCOMPARE(*entry->fileChecksum, QCryptographicHash::hash(plain, QCryptographicHash::Sha256));
        // The encrypted copy lies in the private data folder and not beside the source.
        QVERIFY(entry->encryptedFilePath->startsWith(dataFolderPath()));
        QCOMPARE(readFile(*entry->encryptedFilePath), onePass(plain, entry->fileEncryptionKey, entry->fileNonce));
        // The entry lets go of its worker once encryption is over.
        QVERIFY(!entry->worker);

        // State -1 is what a failed encryption leaves, and 2 is encrypted but not uploaded. The
        // number is part of the message, so each row has its own text.
        const QList<std::pair<int, QString>> refusals = {
            {0, QStringLiteral("UploadRegisterEntry is in invalid state 0")},
            {1, QStringLiteral("UploadRegisterEntry is in invalid state 1")},
            {2, QStringLiteral("UploadRegisterEntry is in invalid state 2")},
            {3, QStringLiteral("UploadRegisterEntry is in invalid state 3")},
            {-1, QStringLiteral("UploadRegisterEntry is in invalid state -1")},
        };
        for (const auto& [state, refusal] : refusals) {
            // Writes the state directly, which reaches states such as 3 without a server.
            entry->state = state;
            try {
                entry->toFileData(std::nullopt, std::nullopt);
                // QFAIL returns from the slot, so a state that is wrongly accepted ends the test
                // here.
                QFAIL("toFileData outside state 4");
            } catch (const Error& e) {
                QCOMPARE(e.message(), refusal);
            }
        }
        // Together with the address on the next line this puts the entry where a finished upload
        // would, so toFileData now builds its description.
        entry->state = 4;
        entry->mediaUrl = QStringLiteral("abc");
        const auto data = entry->toFileData(QStringLiteral("caption"), std::nullopt);
        QVERIFY(data->isAvailableForDownload());
        // The size given out is the plain file's 300000 bytes.
        QCOMPARE(data->fileTotalSize, plain.size());
        QCOMPARE(data->fileName, QStringLiteral("holiday photo.jpg"));

        // Encoding again once encrypted only says so.
        events.clear();
        // The entry is in state 4 here, set by hand above. One event of value 1 and no worker show
        // that the file is not encrypted a second time.
        entry->startEncoding();
        QTRY_COMPARE(events.size(), 1);
        QCOMPARE(events.first().toInt(), 1);
        QVERIFY(!entry->worker);
    }

    // The source does not exist, so the worker fails after its opening message. The listener gets
    // 0 first and 2 at the end, where success would end with 1, and the entry stays in state -1.
    void uploadEntryEncryptionFailure()
    {
        auto entry = UploadRegisterEntry::create(_tmp.filePath(QStringLiteral("gone.bin")), file_type::document, 10);
        QVariantList events;
        auto sub = entry->getStream().listen([&](const QVariant& e) { events << e; });
        entry->startEncoding();
        QTRY_VERIFY_WITH_TIMEOUT(events.size() >= 2, 5000);
        QCOMPARE(events.last().toInt(), 2);
        QCOMPARE(entry->state, -1);
    }

    // The stream does not replay. Whoever subscribes late has to read the entry's state, as this
    // test does while it waits, and cannot count on an event that already passed.
    void eventsWithoutListenerAreLost()
    {
        const QString source = _tmp.filePath(QStringLiteral("quiet.bin"));
        writeFile(source, randomBytes(1000, 12));
        auto entry = UploadRegisterEntry::create(source, file_type::document, 1000);
        entry->startEncoding();
        QTRY_COMPARE_WITH_TIMEOUT(entry->state, 2, 5000);
        QVariantList events;
        auto sub = entry->getStream().listen([&](const QVariant& e) { events << e; });
        // Gives an event that might still be queued its chance to arrive, so that the empty list
        // proves something.
        QCoreApplication::processEvents();
        QVERIFY(events.isEmpty());
    }

    void randomString()
    {
        const QString a = generateRandomString(), b = generateRandomString();
        QCOMPARE(a.size(), 16);
        QVERIFY(a != b);
        for (QChar c : a)
            QVERIFY(c.isLetterOrNumber() && c.unicode() < 128);
    }

    // The data folder is private, and a link or a foreign object under its
    // name is never used.
    void dataFolderIsPrivate()
    {
        const QString path = ensureDataFolder();
        QCOMPARE(path, QDir(_tmp.path()).filePath(QStringLiteral("VantyxDesktop")));
        struct stat info {};
        // lstat looks at the entry itself and does not follow a link, so a link to a private
        // directory elsewhere could not pass for our folder.
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
        // The mask drops the file type bits. 0700 leaves the owner full access and gives group and
        // others none.
        QCOMPARE(info.st_mode & 0777, 0700u);
        const QString sub = ensureDataSubfolder(QStringLiteral("abc"));
        QCOMPARE(::lstat(QFile::encodeName(sub).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0700u);
    }

    // A link already sits under the folder's name. ensureDataFolder must take another name
    // beginning with the first one and a dash, and deleteDataFolder must remove that replacement
    // without touching what the link points to.
    void dataFolderRefusesALink()
    {
        QTemporaryDir temp;
        QTemporaryDir elsewhere;
        qputenv("TMPDIR", temp.path().toUtf8());
        const QString name = QDir(temp.path()).filePath(QStringLiteral("VantyxDesktop"));
        QVERIFY(QFile::link(elsewhere.path(), name));
        // Shows at the end whether anything was deleted through the link.
        writeFile(QDir(elsewhere.path()).filePath(QStringLiteral("keep")), "x");
        const QString path = ensureDataFolder();
        QVERIFY(path != name);
        QVERIFY(path.startsWith(name + QLatin1Char('-')));
        struct stat info {};
        QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
        QVERIFY(S_ISDIR(info.st_mode));
        QCOMPARE(info.st_mode & 0777, 0700u);
        // dataFolderPath has to name the folder really in use, not the one the plain name would
        // suggest.
        QCOMPARE(dataFolderPath(), path);
        deleteDataFolder();
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(QDir(elsewhere.path()).filePath(QStringLiteral("keep"))));
        qputenv("TMPDIR", _tmp.path().toUtf8());
        // With TMPDIR back in place the folder is worked out anew. A remembered path would still
        // point to the replacement deleted above.
        QCOMPARE(ensureDataFolder(), QDir(_tmp.path()).filePath(QStringLiteral("VantyxDesktop")));
    }

    // What a crashed run left behind is found at the next start under the
    // same stable names, the replacement folder included, and removed; a
    // link under our name is never followed.
    void leftoversOfACrashAreRemovedAtStart()
    {
        QTemporaryDir temp;
        QTemporaryDir elsewhere;
        qputenv("TMPDIR", temp.path().toUtf8());
        const QString name = QDir(temp.path()).filePath(QStringLiteral("VantyxDesktop"));
        QVERIFY(QFile::link(elsewhere.path(), name));
        writeFile(QDir(elsewhere.path()).filePath(QStringLiteral("keep")), "x");
        const QString replacement = ensureDataFolder();
        // The suffix is the effective user id, for example VantyxDesktop-1000 for user 1000. It
        // contains nothing random, which is what lets a later start find the same folder.
        QCOMPARE(replacement, name + QStringLiteral("-") + QString::number(::geteuid()));
        // A file inside a subfolder makes the sweep delete a whole tree and not just an empty
        // directory.
        writeFile(QDir(ensureDataSubfolder(QStringLiteral("w1"))).filePath(QStringLiteral("plain.pdf")), "secret");
        QCOMPARE(ensureDataFolder(), replacement); // the same place every time

        removeDataFolders();
        QVERIFY(!QFileInfo::exists(replacement));
        // The link is left standing: the sweep neither follows it nor removes it.
        QVERIFY(QFileInfo(name).isSymLink());
        QVERIFY(QFileInfo::exists(QDir(elsewhere.path()).filePath(QStringLiteral("keep"))));
        qputenv("TMPDIR", _tmp.path().toUtf8());
    }

    // With a runtime folder (in memory) of the session, the data folder lives
    // there; the start-up sweep clears it and what older runs left in the
    // temporary folder. A runtime folder others may enter is not used.
    void dataFolderLivesInTheRuntimeFolder_data()
    {
        QTest::addColumn<uint>("runtimeMode");
        QTest::addColumn<bool>("used");
        QTest::newRow("private runtime folder") << 0700u << true;
        QTest::newRow("runtime folder open to others") << 0755u << false;
    }

    void dataFolderLivesInTheRuntimeFolder()
    {
        QFETCH(uint, runtimeMode);
        QFETCH(bool, used);
        // Answers the data folder's questions about paths from two given directories, so the test
        // decides what counts as the runtime folder without touching the session's real one.
        class RuntimePaths : public platform::Paths {
        public:
            RuntimePaths(QString temp, QString runtime) : _temp(std::move(temp)), _runtime(std::move(runtime)) {}
            QString temporaryDirectory() const override { return _temp; }
            QString documentsDirectory() const override { return _temp; }
            QString runtimeDirectory() const override { return _runtime; }

        private:
            QString _temp, _runtime;
        };
        QTemporaryDir temp, runtime;
        // QTemporaryDir creates its directory for the owner only, so the open row needs an
        // explicit chmod. Unlike the mode given to mkdir, chmod is not narrowed by the umask.
        QVERIFY(::chmod(QFile::encodeName(runtime.path()).constData(), runtimeMode) == 0);
        auto& registry = platform::PluginRegistry::instance();
        registry.registerPlugin(platform::names::pathProvider,
                                std::make_shared<RuntimePaths>(temp.path(), runtime.path()));
        const QString inRuntime = QDir(runtime.path()).filePath(QStringLiteral("VantyxDesktop"));
        const QString inTemp = QDir(temp.path()).filePath(QStringLiteral("VantyxDesktop"));

        const QString folder = ensureDataFolder();
        // With mode 0755 others may enter the runtime folder, and the data folder falls back to
        // the temporary directory.
        QCOMPARE(folder, used ? inRuntime : inTemp);
        writeFile(QDir(ensureDataSubfolder(QStringLiteral("w1"))).filePath(QStringLiteral("plain.pdf")), "secret");
        // What an older run left in the temporary folder, under both names.
        QVERIFY(QDir().mkpath(inTemp + QStringLiteral("/w0")));
        QVERIFY(QDir().mkpath(inTemp + QStringLiteral("-") + QString::number(::geteuid())));
        // One call has to clear three places: the runtime folder, the plain name in the temporary
        // directory and the name with the user id. In the second row the folder just used is
        // itself the plain name in the temporary directory.
        removeDataFolders();
        QVERIFY(!QFileInfo::exists(inRuntime));
        QVERIFY(!QFileInfo::exists(inTemp));
        QVERIFY(!QFileInfo::exists(inTemp + QStringLiteral("-") + QString::number(::geteuid())));
        // Takes the provider out again, since its two directories vanish when this slot ends.
        registry.registerPlugin(platform::names::pathProvider, nullptr);
    }

    // Only the part after the last slash is kept, so a name sent by someone else cannot choose a
    // directory. If that part is empty, "." or "..", the name becomes "file": "dir/" leaves
    // nothing after the slash, and "a/." leaves a dot.
    void safeFileName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("saved");
        QTest::newRow("plain") << "report.pdf"
                               << "report.pdf";
        QTest::newRow("directories") << "../../etc/passwd"
                                     << "passwd";
        QTest::newRow("absolute") << "/tmp/x.png"
                                  << "x.png";
        QTest::newRow("empty") << ""
                               << "file";
        QTest::newRow("dot") << "a/."
                             << "file";
        QTest::newRow("dot dot") << ".."
                                 << "file";
        QTest::newRow("trailing slash") << "dir/"
                                        << "file";
    }

    void safeFileName()
    {
        QFETCH(QString, name);
        QFETCH(QString, saved);
        QCOMPARE(DownloadRegisterEntry::safeFileName(name), saved);
    }

    // Entries are keyed by the whole descriptor: only its name may differ for
    // the same entry. Each case starts from an entry of its own checksum.
    void registerKeysByDescriptor_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("same");
        QTest::newRow("the name") << "name" << true;
        QTest::newRow("the address") << "address" << false;
        QTest::newRow("the key") << "key" << false;
        QTest::newRow("the nonce") << "nonce" << false;
        QTest::newRow("the size") << "size" << false;
        QTest::newRow("the checksum") << "checksum" << false;
    }

    void registerKeysByDescriptor()
    {
        QFETCH(QString, change);
        QFETCH(bool, same);
        // The register is one object for the whole process and keeps its entries from row to row,
        // so the test compares sizes before and after and never expects a fixed count.
        auto& reg = DownloadRegister::instance();
        // The fifth letter of the row's tag picks the fill byte. "the name" and "the nonce" both
        // have n there, 110 % 20 = 10, and so both fill with 'k'; the first byte, taken from a
        // hash of the whole word, can still tell them apart.
        QByteArray sum(32, char('a' + QTest::currentDataTag()[4] % 20)), k(32, 'k'), n(8, 'n');
        sum[0] = char(qHash(change));
        auto first = reg.getFile(QStringLiteral("u1"), QStringLiteral("same.txt"), sum, k, n, 3);
        // The first entry for a checksum uses its hex text, 64 digits for 32 bytes, as worker name
        // and folder name.
        QCOMPARE(first->workerName, QString::fromLatin1(sum.toHex()));
        QCOMPARE(first->folderName, first->workerName);
        QString url = QStringLiteral("u1"), name = QStringLiteral("same.txt");
        QByteArray sum2 = sum, k2 = k, n2 = n;
        qint64 size = 3;
        if (change == QLatin1String("name")) name = QStringLiteral("other.txt");
        if (change == QLatin1String("address")) url = QStringLiteral("u2");
        // Index 5 lies inside the 8-byte nonce as well as the longer key and checksum, and 'x'
        // differs from all the fill bytes used here, so the change is a real one.
        if (change == QLatin1String("key")) k2[5] = 'x';
        if (change == QLatin1String("nonce")) n2[5] = 'x';
        if (change == QLatin1String("size")) size = 4;
        if (change == QLatin1String("checksum")) sum2[5] = 'x';
        // Taken after the first entry is in, so only the second getFile can change the count.
        const auto before = reg.entries.size();
        auto second = reg.getFile(url, name, sum2, k2, n2, size);
        QCOMPARE(second == first, same);
        QCOMPARE(reg.entries.size(), before + (same ? 0 : 1));
        // Two descriptors of one file never share a folder.
        if (!same) QVERIFY(second->folderName != first->folderName);
    }

    // A new descriptor of a file whose entry failed takes the failed entry's
    // place; one whose entry has not failed stands beside it.
    void newDescriptorReplacesFailedEntry()
    {
        auto& reg = DownloadRegister::instance();
        const QByteArray sum(32, 'r'), k(32, 'k'), n(8, 'n');
        auto bogus = reg.getFile(QString(), QStringLiteral("photo.png"), sum, k, n, 3);
        bogus->startDownload(); // no address: it fails at once
        QVERIFY(bogus->hasFailed());
        // Same checksum, key, nonce and size, but now with an address. It is a different
        // descriptor, so a new entry is made, and the failed one leaves the register in the same
        // call.
        auto genuine = reg.getFile(QStringLiteral("g1"), QStringLiteral("photo.png"), sum, k, n, 3);
        QVERIFY(genuine != bogus);
        QCOMPARE(std::count(reg.entries.begin(), reg.entries.end(), bogus), 0);
        QCOMPARE(std::count(reg.entries.begin(), reg.entries.end(), genuine), 1);
        // Asking again with the same descriptor gives the same entry and does not make another.
        QCOMPARE(reg.getFile(QStringLiteral("g1"), QStringLiteral("photo.png"), sum, k, n, 3), genuine);
        // The genuine one has not failed: a third descriptor stands beside it.
        auto third = reg.getFile(QStringLiteral("g2"), QStringLiteral("photo.png"), sum, k, n, 3);
        QVERIFY(third != genuine);
        QCOMPARE(std::count(reg.entries.begin(), reg.entries.end(), genuine), 1);
        QCOMPARE(std::count(reg.entries.begin(), reg.entries.end(), third), 1);
        // The one before it fails: the third's own descriptor still finds the third.
        genuine->stopDownload();
        QVERIFY(genuine->hasFailed());
        // The exact descriptor has to be looked for before any failed entry of the same file. In
        // the other order this request would replace the failed one with a second entry for g2.
        QCOMPARE(reg.getFile(QStringLiteral("g2"), QStringLiteral("photo.png"), sum, k, n, 3), third);
        // A request that finds its own entry removes nothing, so the failed one stays.
        QCOMPARE(std::count(reg.entries.begin(), reg.entries.end(), genuine), 1);
    }

    // Three run; the others start in the order they asked as slots free. A
    // request that leaves the queue never starts; a start that gives its slot
    // back at once lets the next one in; a release without start leaves the
    // next for the following request.
    void downloadSlotsKeepOrder()
    {
        // Back to the default limits, which allow three downloads at a time; the counts below rest
        // on that.
        transferLimits() = TransferLimits{};
        DownloadSlots downloadSlots;
        QList<int> started;
        QList<quint64> tickets;
        QHash<int, quint64> granted;
        for (int i = 0; i < 6; ++i)
            tickets << downloadSlots.request([&, i](quint64 t) {
                started << i;
                granted[i] = t;
                if (i == 4) downloadSlots.release(t); // refused as it starts
            });
        QCOMPARE(started, (QList<int>{0, 1, 2}));
        QCOMPARE(downloadSlots.running(), 3);
        QCOMPARE(downloadSlots.waiting(), 3);
        QVERIFY(downloadSlots.isWaiting(tickets[3]));
        // Giving back a ticket that still waits takes it out of the queue and frees no slot.
        downloadSlots.release(tickets[3]); // stopped while it waits
        QVERIFY(!downloadSlots.isWaiting(tickets[3]));
        // Frees one slot. Number 3 has left, so 4 starts, gives its slot back inside its own
        // callback, and 5 takes it; 0, 2 and 5 are then running.
        downloadSlots.release(tickets[1]);
        QCOMPARE(started, (QList<int>{0, 1, 2, 4, 5}));
        QCOMPARE(granted.value(4), tickets[4]);
        QCOMPARE(downloadSlots.running(), 3);
        QCOMPARE(downloadSlots.waiting(), 0);
        // If a second release counted, the number running would drop to 2 and a fourth download
        // could start beside three others.
        downloadSlots.release(tickets[1]); // twice: nothing
        QCOMPARE(downloadSlots.running(), 3);
        const quint64 seventh = downloadSlots.request([&](quint64) { started << 7; });
        // With false the slot is freed but nobody is started, so the seventh goes on waiting
        // although only two are running.
        downloadSlots.release(tickets[0], false);
        QCOMPARE(started.size(), 5);
        QCOMPARE(downloadSlots.running(), 2);
        // The new request wakes the queue from its front: 7 has waited longer and gets the free
        // slot, and 8 has to wait itself.
        const quint64 eighth = downloadSlots.request([&](quint64) { started << 8; });
        QCOMPARE(started.mid(5), (QList<int>{7}));
        QVERIFY(downloadSlots.isWaiting(eighth));
        downloadSlots.release(seventh);
        QCOMPARE(started.mid(5), (QList<int>{7, 8}));
    }

    // The text after the last dot decides, in either case: "backup.tar.gz" counts as gz, which has
    // no kind of its own and becomes a document. A jpg also gives document, so the image kind has
    // to come from the caller, as it does in the upload tests above.
    void fileType_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("code");
        QTest::newRow("pdf upper case") << "Report.PDF" << file_type::pdf;
        QTest::newRow("double extension") << "backup.tar.gz" << file_type::document;
        QTest::newRow("no dot") << "README" << file_type::document;
        QTest::newRow("mov upper case") << "clip.MOV" << file_type::video;
        QTest::newRow("zip") << "a.zip" << file_type::archive;
        QTest::newRow("pptx") << "deck.pptx" << file_type::presentation;
        QTest::newRow("doc") << "letter.doc" << file_type::wordProcessing;
        QTest::newRow("xlsx") << "sheet.xlsx" << file_type::spreadsheet;
        QTest::newRow("opus") << "voice.opus" << file_type::sound;
        QTest::newRow("3gp") << "old.3gp" << file_type::video;
        QTest::newRow("jpg is a document") << "photo.jpg" << file_type::document;
    }

    void fileType()
    {
        QFETCH(QString, name);
        QFETCH(int, code);
        QCOMPARE(getFileTypeFromFileName(name), code);
    }

    // The file name is consulted only when the stored kind is document; a definite kind such as
    // pdf wins over a name ending in xlsx. Without a name, or with an unknown code such as 42, the
    // document icon is used.
    void icons()
    {
        QCOMPARE(getIconForAttachment(file_type::document, QStringLiteral("sheet.xlsx")),
                 iconFileIcon(file_type::spreadsheet));
        QCOMPARE(getIconForAttachment(file_type::document, std::nullopt), iconFileIcon(file_type::document));
        QCOMPARE(getIconForAttachment(file_type::pdf, QStringLiteral("sheet.xlsx")), iconFileIcon(file_type::pdf));
        QCOMPARE(iconFileIcon(file_type::pdf).color, QColor(0xF4, 0x43, 0x36));
        QCOMPARE(iconFileIcon(42), iconFileIcon(file_type::document));
        QCOMPARE(iconFileIcon(file_type::video).size, 40);
    }

    // An exact multiple of the unit is written without decimals, everything else with two: 1536 /
    // 1024 gives 1.50 KB. One byte over a MB therefore reads 1.00 MB, while the exact value reads
    // 1 MB.
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("below a KB") << qint64(1023) << "1023 B";
        QTest::newRow("one KB") << qint64(1024) << "1 KB";
        QTest::newRow("one and a half KB") << qint64(1536) << "1.50 KB";
        QTest::newRow("one MB") << qint64(1048576) << "1 MB";
        QTest::newRow("just over a MB") << qint64(1048577) << "1.00 MB";
        QTest::newRow("150 MB") << kMaxUploadSize << "150 MB";
        // The first factor is qint64 because 3 * 1024 * 1024 * 1024 is 3221225472, more than a
        // 32-bit int can hold.
        QTest::newRow("GB") << qint64(3) * 1024 * 1024 * 1024 + 1 << "3.00 GB";
    }

    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(fileSizeText(bytes), text);
    }

    // A JPEG goes in and a PNG comes out. 3000 by 2000 pixels shrink to 30 by 20, so the
    // proportions are kept.
    void photoThumbnail()
    {
        QImage photo(3000, 2000, QImage::Format_RGB32);
        photo.fill(Qt::darkCyan);
        QByteArray jpeg;
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(photo.save(&buffer, "JPEG"));
        const QByteArray png = _getThumbnail(jpeg);
        QVERIFY(png.startsWith("\x89PNG"));
        const QImage thumb = QImage::fromData(png, "PNG");
        QCOMPARE(thumb.size(), QSize(30, 20));
        // Bytes that are no image throw an Error and do not give an empty thumbnail, so callers
        // have to be ready to catch it.
        QVERIFY_THROWS_EXCEPTION(Error, _getThumbnail(QByteArray("not an image")));
    }

    // 150 * 1024 * 1024 = 157286400, written out so that a change to the constant shows up here.
    void sizeLimit() { QCOMPARE(kMaxUploadSize, qint64(157286400)); }

    // A guard that outlives its answer never calls it stalled: the answer may
    // be looked at some turns of the event loop after it ended.
    void stallGuardRestsOnceTheAnswerEnds()
    {
        QNetworkAccessManager http;
        // A data: address carries its content within itself, so the reply ends without any
        // network. The reply is declared after the manager and the guard after the reply, so they
        // are destroyed in the reverse order.
        std::unique_ptr<QNetworkReply> reply(http.get(QNetworkRequest(QUrl(QStringLiteral("data:,hello")))));
        const StallGuard stall(reply.get(), 500);
        QTRY_VERIFY(reply->isFinished());
        QCOMPARE(reply->readAll(), QByteArray("hello"));
        QTimer later; // well past the stall period after the end
        later.setSingleShot(true);
        // The spy is in place before the timer starts, so the timeout cannot be missed.
        QSignalSpy passed(&later, &QTimer::timeout);
        // 1200 ms is more than twice the guard's 500 ms, enough for a guard still counting to have
        // fired.
        later.start(1200);
        QVERIFY(passed.wait(10000));
        QVERIFY(!stall.fired());
    }

    // While the object store cannot be reached the upload asks again after
    // each period of the back-off (the last one repeating), and gives up with
    // the transport's error once the outage would outlast the limit.
    void uploadWaitsByTheBackOff()
    {
        test::FakeTimeSource clock;
        const TransferLimits saved = transferLimits();
        // Waits begin 0, 1 and 6 seconds into the outage and last 1, 5 and 5 seconds. A fourth
        // would begin at 11 and end at 16, past the limit of 12, so the upload gives up instead.
        transferLimits().resumeBackoffMs = {1000, 5000};
        transferLimits().resumeGiveUpMs = 12000;
        const QString path = _tmp.filePath(QStringLiteral("unreachable.bin"));
        writeFile(path, randomBytes(1000, 41));
        // Nothing listens on port 1: every connect is refused at once.
        auto client =
            std::make_shared<CustomTusClient>(VXTLSInfo{}, QUrl(QStringLiteral("https://127.0.0.1:1/")), path);
        // Shared with the callback and not held by reference, so the list lives as long as the
        // client that may still call it.
        auto waiting = std::make_shared<QList<bool>>();
        client->onWaiting = [waiting](bool w) { *waiting << w; };
        auto failure = std::make_shared<QString>();
        // The coroutine takes its pointers by value, which copies them into its own frame and
        // keeps client and outcome alive while the upload is suspended. The lambda has no
        // captures, because those would belong to the lambda object and not to the frame.
        auto run = [](std::shared_ptr<CustomTusClient> c, std::shared_ptr<QString> outcome) -> QCoro::Task<> {
            try {
                QCoro::Task<> t = c->upload([](double) {}, [] {});
                co_await t;
                *outcome = QStringLiteral("completed");
            } catch (const Error& e) {
                *outcome = e.message();
            }
        };
        test::LogCapture log;
        // Counts the waits by their log lines, so the capture has to exist before the upload
        // starts.
        const auto waits = [&] { return log.lines().filter(QStringLiteral("Upload waits for the connection")).size(); };
        run(client, failure);

        // Retried because the refused connection arrives through the real event loop; only the
        // length of the wait follows the hand-moved clock.
        QTRY_COMPARE(waits(), qsizetype(1));
        QVERIFY(client->isWaiting());
        QCOMPARE(*waiting, QList<bool>{true});
        // One millisecond short and then the last one: together the two steps fix the wait at
        // exactly 1000 ms.
        clock.advance(999); // no attempt before the period is over
        QCOMPARE(waits(), qsizetype(1));
        clock.advance(1);
        QTRY_COMPARE(waits(), qsizetype(2));
        clock.advance(4999);
        QCOMPARE(waits(), qsizetype(2));
        clock.advance(1);
        QTRY_COMPARE(waits(), qsizetype(3)); // 6 s into the outage: the last period again
        QVERIFY(failure->isEmpty());
        clock.advance(5000); // a fourth wait would end past 12 s
        QTRY_VERIFY(!failure->isEmpty());
        QCOMPARE(*failure, QStringLiteral("tus request failed: Connection refused"));
        QCOMPARE(waits(), qsizetype(3));
        QVERIFY(!client->isWaiting());
        // The callback reports a change and not every wait: three waits gave a single true.
        QCOMPARE(*waiting, QList<bool>{true}); // the store never answered

        // Run again (the dialog's Retry): a new outage, waited for from its
        // start; a pause ends the wait at once, whatever the clock says.
        failure->clear();
        // The outage has to be measured anew. Counted from the first failure, the limit of 12
        // seconds would be all but used up and the upload would give up without waiting.
        run(client, failure);
        QTRY_COMPARE(waits(), qsizetype(4));
        QVERIFY(client->isWaiting());
        // The clock is not moved after this, so only the pause can end the wait.
        client->pause();
        QTRY_COMPARE(*failure, QStringLiteral("tus upload paused"));
        QCOMPARE(waits(), qsizetype(4));
        // The limits are shared by the whole process, so the short periods of this test must not
        // stay behind.
        transferLimits() = saved;
    }

private:
    // Created with the test object, so it exists before initTestCase, and deleted with everything
    // in it when the object goes.
    QTemporaryDir _tmp;
};

// Runs the slots with an event loop but without a display. That is enough for QImage and QColor,
// which need no window system.
QTEST_GUILESS_MAIN(TestFile)
#include "test_file.moc"
