// The texts of transport errors.
#include "http_client/transport/transport_error.h"

#include <string_view>

namespace http {

namespace {

constexpr std::string_view kPartSeparator = ": ";

// The return after the switch is reached only by a value outside the listed enumerators, which is
// then shown as "Network Error".
std::string_view kind_text(TransportKind kind) {
    switch (kind) {
        case TransportKind::BadUrl:
            return "Bad URL";
        case TransportKind::UnknownScheme:
            return "Unknown Scheme";
        case TransportKind::DnsFailed:
            return "Dns Failed";
        case TransportKind::ConnectionFailed:
            return "Connection Failed";
        case TransportKind::TooManyRedirects:
            return "Too Many Redirects";
        case TransportKind::BadStatus:
            return "Bad Status";
        case TransportKind::BadHeader:
            return "Bad Header";
        case TransportKind::NetworkError:
            return "Network Error";
    }
    return "Network Error";
}

// Lets a TransportError travel inside a platform::IoError; rendering the I/O error gives the same
// text as render on the transport error.
class WrappedTransportError : public platform::WrappedError {
  public:
    explicit WrappedTransportError(TransportError error) : error_(std::move(error)) {}
    std::string render() const override { return http::render(error_); }

  private:
    TransportError error_;
};

}  // namespace

std::string render(const TransportError& error) {
    std::string text;
    if (error.url) {
        text += *error.url;
        text += kPartSeparator;
    }
    text += kind_text(error.kind);
    if (error.message) {
        text += kPartSeparator;
        text += *error.message;
    }
    // A string cause is appended as it stands; an IoError cause goes through platform::render.
    if (error.cause) {
        text += kPartSeparator;
        if (const auto* io = std::get_if<IoError>(&*error.cause)) {
            text += platform::render(*io);
        } else {
            text += std::get<std::string>(*error.cause);
        }
    }
    return text;
}

IoError wrap_in_io_error(TransportError error) {
    // The wrapper keeps the kind of the failure underneath, so that a reset
    // stays recognisable as a reset.
    IoErrorKind kind = IoErrorKind::Other;
    // With no cause, or a string cause, the wrapper gets IoErrorKind::Other.
    if (error.cause) {
        if (const auto* io = std::get_if<IoError>(&*error.cause)) kind = io->kind();
    }
    return IoError::wrap(kind, std::make_shared<const WrappedTransportError>(std::move(error)));
}

}  // namespace http
