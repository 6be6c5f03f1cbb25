/*
 * Serializes protobuf requests, seals them under a packet type with the controller's box key and
 * passes the result to its sendPacket.
 */
#include "request_maker.h"

#include "command.pb.h"
#include "master_controller.h"
#include "packet.h"
#include "phone_contract.h"

#include <QUuid>

namespace vx {

QByteArray RequestMaker::getBuilderFor()
{
    QByteArray header;
    header.append(packet::kHeader0).append(packet::kHeader1);
    return header;
}

void RequestMaker::_sendPreparedPacket(const QByteArray& message, char type)
{
    // The key is asked for anew with every packet, never kept here.
    _controller.sendPacket(packet::seal(type, message, _controller.boxKey()));
}

void RequestMaker::send(const google::protobuf::MessageLite& message, char type)
{
    const std::string bytes = message.SerializeAsString();
    // The explicit size matters: serialized bytes may contain zeros, where a plain C string would
    // end.
    _sendPreparedPacket(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), type);
}

void RequestMaker::requestInitialData()
{
    command::InitialDataRequest request;
    // Fresh for every request: 32 hex digits, without braces or dashes.
    request.set_requestid(QUuid::createUuid().toString(QUuid::Id128).toStdString());
    send(request, phone::out::initialDataRequest);
}

void RequestMaker::requestContacts()
{
    command::ContactRequest request;
    request.set_from(0);
    send(request, phone::out::contactRequest);
}

} // namespace vx
