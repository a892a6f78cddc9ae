// The exception classes of the platform layer. Every error the codecs and the workflow raise
// derives from Exception and carries a fixed message text (UTF-8).
#pragma once

#include <exception>
#include <string>
#include <utility>

class Exception : public std::exception {
  public:
    explicit Exception(std::string message) : FMessage(std::move(message)) {}
    const char* what() const noexcept override { return FMessage.c_str(); }
    const std::string& Message() const noexcept { return FMessage; }

  private:
    std::string FMessage;
};

// A graphic that cannot be read or is of the wrong class for an operation.
class EInvalidGraphic : public Exception {
    using Exception::Exception;
};
// An operation the graphic does not support (e.g. resizing a compressed picture).
class EInvalidGraphicOperation : public Exception {
    using Exception::Exception;
};
// A graphic that cannot be copied into another class.
class EConvertError : public Exception {
    using Exception::Exception;
};
class EStreamError : public Exception {
    using Exception::Exception;
};
class EReadError : public EStreamError {
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
    using EStreamError::EStreamError;
};
// A bitmap larger than the size cap, or an allocation that failed.
class EOutOfResources : public Exception {
    using Exception::Exception;
};

inline constexpr const char* SReadError = "Stream read error";
inline constexpr const char* SWriteError = "Stream write error";
