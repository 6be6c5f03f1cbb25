#include "models/signature_certificate.h"

#include "util/errors.h"

namespace vx {

void SignatureCertificate::setPacket(const QByteArray& packet)
{
    std::array<QByteArray, 7> fields;
    QMap<QString, QByteArray> found;
    qsizetype at = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        fields[i] = packet.mid(at, kHeaderFieldLengths[i]);
        at += kHeaderFieldLengths[i];
    }
    while (at < packet.size()) {
        const auto tag = static_cast<uchar>(packet.at(at));
        if (at + 1 >= packet.size()) throw Error(QStringLiteral("Certificate packet ends after a tag byte"));
        const int length = static_cast<uchar>(packet.at(at + 1));
        found.insert(QString(QChar(tag)), packet.mid(at + 2, length));
        at += 2 + length;
    }
    headerFields = std::move(fields);
    attributes = std::move(found);
}

} // namespace vx
