#include "transfer_fixture.h"

#include "file/file_download.h"
#include "file/file_upload.h"
#include "models/file_data.h"
#include "models/message.h"
#include "screen_session.h"
#include "test_env.h"
#include "ui/widgets/bubbles/message_bubbles.h"
#include "ui/widgets/media/multi_media_widget.h"
#include "util/settings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>
#include <sodium.h>

namespace vx::test {

QByteArray randomBytes(qint64 size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    gen.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    for (qint64 i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(i);
    return bytes;
}

QByteArray enciphered(const QByteArray& plain, const QByteArray& key, const QByteArray& nonce)
{
    QByteArray out(plain.size(), Qt::Uninitialized);
    crypto_stream_salsa20_xor_ic(reinterpret_cast<unsigned char*>(out.data()),
                                 reinterpret_cast<const unsigned char*>(plain.constData()), plain.size(),
                                 reinterpret_cast<const unsigned char*>(nonce.constData()), 0,
                                 reinterpret_cast<const unsigned char*>(key.constData()));
    return out;
}

QByteArray sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

QString slug(const char* tag)
{
    return QString::fromLatin1(tag)
        .replace(QLatin1Char(' '), QLatin1Char('_'))
        .replace(QLatin1Char('/'), QLatin1Char('_'));
}

std::shared_ptr<Message> receivedFileMessage(std::shared_ptr<FileData> fileData, qint64 timeMs)
{
    auto m = std::make_shared<Message>(QStringLiteral("file"), timeMs);
    m->isFile = true;
    m->fileData = std::move(fileData);
    m->isReceived = true;
    m->uuid = m->globalID;
    return m;
}

std::shared_ptr<UploadRegisterEntry> uploadThroughEntry(const QString& path, int fileType, qint64 size,
                                                        QList<double>* progress)
{
    auto entry = UploadRegisterEntry::create(path, fileType, size);
    QList<double> seen;
    bool uploaded = false, encrypted = false;
    auto sub = entry->getStream().listen([&](const QVariant& e) {
        if (e.typeId() == QMetaType::Double && encrypted) seen << e.toDouble();
        if (e.typeId() != QMetaType::Int) return;
        if (e.toInt() == 1) {
            encrypted = true;
            QCoro::Task<> task = entry->upload();
            Q_UNUSED(task);
        }
        if (e.toInt() == 3) uploaded = true;
    });
    entry->startEncoding();
    if (!QTest::qWaitFor([&] { return uploaded; }, 60000)) return {};
    if (progress) *progress = seen;
    return entry;
}

BubbleWindow::BubbleWindow(QSize size, Qt::Alignment align) : alignment(align)
{
    window.setAttribute(Qt::WA_StyledBackground);
    window.setObjectName(QStringLiteral("chat"));
    window.setStyleSheet(QStringLiteral("#chat{background:#ECE5DD;}"));
    window.resize(size);
    auto* grid = new QGridLayout(&window);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
    window.show();
}

MultiMediaWidget* BubbleWindow::show(const std::shared_ptr<Message>& message, Conversation& conversation)
{
    delete bubble;
    bubble = new ReceivedMessagesWidget(message, conversation, 0, {}, nullptr, bubbleServicesOf(window), &window);
    static_cast<QGridLayout*>(window.layout())->addWidget(bubble, 0, 0, alignment);
    QCoreApplication::processEvents();
    return bubble->mediaWidget();
}

void BubbleWindow::click(MultiMediaWidget* media)
{
    QTest::mouseClick(media, Qt::LeftButton, {}, media->actionRect().center());
}

bool BubbleWindow::shoot(const QString& name)
{
    return window.grab().save(outputDir() + QLatin1Char('/') + name);
}

bool TransferTestBase::startSandbox(VXTLSInfo& tls, QString& error)
{
    if (sodium_init() < 0 || !_tmp.isValid()) {
        error = QStringLiteral("no libsodium or no temporary folder");
        return false;
    }
    qputenv("TMPDIR", _tmp.path().toUtf8());
    if (!_sandbox.start({"--incoming-every-ms", "0", "--no-scan"}, error)) return false;
    if (!_sandbox.fetchClientCertificate(tls, error)) return false;
    settings().objectStoreUrl = QUrl(_sandbox.address(QStringLiteral("objectStoreUrl")));
    return true;
}

void TransferTestBase::stopSandbox()
{
    DownloadRegister::instance().stopAll();
    _sandbox.stop();
    MasterController::destroyInstance();
}

QString TransferTestBase::writeTemp(const QString& name, const QByteArray& bytes)
{
    QFile f(_tmp.filePath(name));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
    return f.fileName();
}

bool TransferTestBase::setLink(QJsonObject conditions)
{
    conditions.insert(QStringLiteral("target"), QStringLiteral("objectStore"));
    return !_sandbox.post(QStringLiteral("/link"), conditions).contains(QStringLiteral("error"));
}

bool TransferTestBase::restoreLink()
{
    return !_sandbox.post(QStringLiteral("/link/clear")).contains(QStringLiteral("error"));
}

QList<QJsonObject> TransferTestBase::storeRequests(const QString& method)
{
    QList<QJsonObject> found;
    const QJsonArray all = _sandbox.get(QStringLiteral("/store/requests")).value(QStringLiteral("requests")).toArray();
    for (const auto& r : all) {
        if (r.toObject().value(QStringLiteral("method")).toString() == method) found << r.toObject();
    }
    return found;
}

} // namespace vx::test
