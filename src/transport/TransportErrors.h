#pragma once
// The failures of a connection, shared by the socket, the TLS session and
// the line buffer; callers catch them through SocketConnection.h.

#include <string>

#include "common/Errors.h"

namespace qor {

// The common base of both timeouts; workers retry on it.
class ETimeoutError : public EQorError {
public:
    using EQorError::EQorError;
};

class EReadTimeoutError : public ETimeoutError {
public:
    EReadTimeoutError() : ETimeoutError("Timeout while reading") {}
    explicit EReadTimeoutError(const std::string& message) : ETimeoutError(message) {}
};

class EWriteTimeoutError : public ETimeoutError {
public:
    EWriteTimeoutError() : ETimeoutError("Timeout while sending") {}
};

class EConnectionClosedGracefully : public EQorError {
public:
    EConnectionClosedGracefully() : EQorError("Connection closed") {}
};

// Name lookup, connect, reset, TLS: the message names the host and why.
class ESocketError : public EQorError {
public:
    explicit ESocketError(const std::string& message, int err = 0) : EQorError(message), err_(err) {}
    int errorCode() const { return err_; }

private:
    int err_;
};

// The TLS handshake failed or the peer's certificate was refused.
class ETlsError : public ESocketError {
public:
    using ESocketError::ESocketError;
};

// The peer sent a line beyond the line limit; the connection was closed.
class ELineTooLongError : public ESocketError {
public:
    using ESocketError::ESocketError;
};

// The peer's compressed stream could not be inflated.
class ECompressedDataError : public ESocketError {
public:
    using ESocketError::ESocketError;
};

// A line to send held CR, LF or NUL; nothing was sent.
class EBadCommandLine : public EQorError {
public:
    using EQorError::EQorError;
};

}  // namespace qor
