#pragma once

// The parsers of outside bytes other than the relay packet, one entry each,
// shared by their fuzz targets and by the unit test that replays the kept
// inputs under the normal build. Each checks what must hold whatever the input
// and aborts when it does not, so that a fuzzer reports it.

#include "file/file_upload_tus.h"
#include "models/credential_models.h"
#include "models/signature_certificate.h"
#include "util/auto_link/auto_link.h"
#include "util/errors.h"
#include "util/safe_image.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace vx::fuzz {

inline QByteArray bytesOf(const uint8_t* data, size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline void require(bool condition)
{
    if (!condition) std::abort();
}

// A pairing service answer: the QR answer and the poll's ready answer, read
// from the same JSON object, and the QR packet inside the first.
inline void runPairingAnswer(const uint8_t* data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(bytesOf(data, size));
    if (!document.isObject()) return;
    const QJsonObject json = document.object();
    const ApiAccessInfo access = ApiAccessInfo::fromJson(json);
    if (access.qr) {
        if (auto packet =
                QByteArray::fromBase64Encoding(access.qr->toLatin1(), QByteArray::AbortOnBase64DecodingErrors)) {
            try {
                SignatureCertificate qr;
                qr.setPacket(*packet);
            } catch (const Error&) {
            }
        }
    }
    try {
        const MQTTConnectionInfo info = MQTTConnectionInfo::fromJson(json);
        if (info.peerPublicKey) require(info.peerPublicKey->size() == 32);
    } catch (const Error&) {
    }
}

// A certificate packet as the pairing service and the phone send it.
inline void runCertificatePacket(const uint8_t* data, size_t size)
{
    SignatureCertificate certificate;
    try {
        certificate.setPacket(bytesOf(data, size));
    } catch (const Error&) {
        return;
    }
    qsizetype header = 0;
    for (const auto& field : certificate.headerFields)
        header += field.size();
    require(header <= qsizetype(size));
    for (const auto& value : certificate.attributes)
        require(value.size() <= 255);
}

// A message text: the runs give back the text, links hold no white space, and
// a link found in a text is found whole when it stands alone.
inline void runLinkText(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(bytesOf(data, size));
    const QList<auto_link::Run> runs = auto_link::splitRuns(text);
    QString joined;
    bool previousPlain = false;
    for (const auto& run : runs) {
        require(!run.text.isEmpty());
        require(run.start == joined.size());
        require(run.isLink || !previousPlain);
        previousPlain = !run.isLink;
        joined += run.text;
        if (!run.isLink) continue;
        for (const QChar c : run.text)
            require(!c.isSpace());
        const QList<auto_link::Run> alone = auto_link::splitRuns(run.text);
        require(alone.size() == 1 && alone.first().isLink);
        (void)auto_link::addressFor(run.text);
    }
    require(joined == text);
}

// Picture bytes, as a thumbnail, an avatar and a received image.
inline void runImageBytes(const uint8_t* data, size_t size)
{
    const QByteArray bytes = bytesOf(data, size);
    const struct {
        QSize box;
        safe_image::Fit fit;
        const safe_image::Limits& limits;
    } uses[] = {
        {QSize(300, 300), safe_image::Fit::Cover, safe_image::kThumbnailLimits},
        {QSize(80, 80), safe_image::Fit::Cover, safe_image::kThumbnailLimits},
        {QSize(300, 300), safe_image::Fit::Contain, safe_image::kFileLimits},
    };
    for (const auto& use : uses) {
        const auto result = safe_image::fromData(bytes, use.box, use.fit, use.limits);
        require(result.ok() != !result.reason.isEmpty());
        if (!result.ok()) continue;
        require(result.image.width() <= use.box.width() && result.image.height() <= use.box.height());
        if (use.fit == safe_image::Fit::Cover) require(result.image.size() == use.box);
    }
}

// The object store's answers to an upload: the first line is a "Location"
// header, the rest an "Upload-Offset" header.
inline void runTusHeaders(const uint8_t* data, size_t size)
{
    const QByteArray bytes = bytesOf(data, size);
    const qsizetype newline = bytes.indexOf('\n');
    const QByteArray location = newline < 0 ? bytes : bytes.left(newline);
    const QByteArray offset = newline < 0 ? QByteArray() : bytes.mid(newline + 1);
    const QUrl endpoint(QStringLiteral("https://files.example.org/files/"));
    const QUrl url = CustomTusClient::resolveLocation(endpoint, QString::fromUtf8(location));
    (void)CustomTusClient::lastSegment(url);
    (void)CustomTusClient::parseUploadOffset(offset);
}

} // namespace vx::fuzz
