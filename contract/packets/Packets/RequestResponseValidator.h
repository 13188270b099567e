// The base of the packet validators: names the request and response types a validator takes.
// A validator is a callable (request, response) that throws Lang::Exception for a response it
// refuses.
#pragma once

namespace Packets {

template<class Request, class Response>
struct RequestResponseValidator {
    using first_argument_type = Request;
    using second_argument_type = Response;
    using result_type = void;
};

} // namespace Packets
