#pragma once

#include <QString>
#include <stdexcept>

namespace vx {

// Every failure of the client is raised as an Error carrying its message text;
// the boundary of each event handler or coroutine catches and logs it.
class Error : public std::runtime_error {
public:
    explicit Error(const QString& message) : std::runtime_error(message.toStdString()), _message(message) {}
    const QString& message() const { return _message; }

private:
    QString _message;
};

// A request over the network failed at the transport level (refused, reset, TLS).
class NetworkError : public Error {
public:
    using Error::Error;
};

// A request over the network did not complete in time.
class TimeoutError : public NetworkError {
public:
    using NetworkError::NetworkError;
};

// A message was not confirmed yet; the sending policy tries again.
class MessageSendingFailedException : public Error {
public:
    MessageSendingFailedException() : Error(QStringLiteral("MessageSendingFailedException")) {}
};

// The phone has not scanned the code yet; the poll tries again.
class AuxDeviceNotYetReadyException : public Error {
public:
    AuxDeviceNotYetReadyException() : Error(QStringLiteral("AuxDeviceNotYetReadyException")) {}
};

} // namespace vx
