#pragma once

// Small builders shared by the message action tests.

#include "command.pb.h"
#include "fake_time.h"
#include "models/conversation.h"
#include "recording_relay.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QList>

namespace vx::test::actions {

inline constexpr qint64 kNow = 1'700'000'000'000;

inline std::shared_ptr<Message> message(const QString& text, qint64 t, bool received, const QString& sender = {})
{
    auto m = std::make_shared<Message>(text, t);
    m->isReceived = received;
    if (!sender.isEmpty()) m->senderName = sender;
    m->uuid = m->globalID;
    return m;
}

inline void settle(FakeTimeSource& clock)
{
    clock.advance(0);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// The actions the desktop asked the phone for: (action code, message uuid).
struct ActionRequest {
    int action;
    QString uuid;
    bool operator==(const ActionRequest&) const = default;
};

inline QList<ActionRequest> actionRequests(const PacketRecorder& recorder)
{
    QList<ActionRequest> out;
    for (const QByteArray& bytes : recorder.messagesOfType(8)) {
        command::ActionFromDesktop a;
        if (!a.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) continue;
        if (!a.has_action()) continue; // the read mark carries no action
        out.append({static_cast<int>(a.action()), QString::fromStdString(a.messageuuid())});
    }
    return out;
}

// The messages sent to the phone, in order.
inline QList<command::RichMessage> sentMessages(const PacketRecorder& recorder)
{
    QList<command::RichMessage> out;
    for (const QByteArray& bytes : recorder.messagesOfType(4)) {
        command::NewMessage m;
        if (m.ParseFromArray(bytes.constData(), static_cast<int>(bytes.size()))) out.append(m.richmessage());
    }
    return out;
}

// Milliseconds of a local wall-clock time on 14 Nov 2023.
inline qint64 localTime(int hour, int minute)
{
    return QDateTime(QDate(2023, 11, 14), QTime(hour, minute)).toMSecsSinceEpoch();
}

} // namespace vx::test::actions
