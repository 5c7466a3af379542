/*
 * Translates between endpoint bytes and the request and answer enums, keeping no state: a reader
 * passes everything received so far each time.
 */
#include "Platform/SingleInstance.hpp"

namespace kw::platform {

InstanceRequest readInstanceRequest(std::string_view received) {
    if (received.size() > longestInstanceRequest) return InstanceRequest::refused;
    const size_t end = received.find('\n');
    // Empty input counts as incomplete; "show-x" is refused without waiting for a newline.
    if (end == std::string_view::npos) {
        // Only the beginning of the one request may still grow into it.
        return showWindowRequest.substr(0, received.size()) == received ? InstanceRequest::incomplete
                                                                       : InstanceRequest::refused;
    }
    // The whole input is compared, so bytes after the newline, as in "show-window\nx", refuse it.
    return received == showWindowRequest ? InstanceRequest::showWindow : InstanceRequest::refused;
}

std::string_view instanceAnswerText(HandOver answer) {
    switch (answer) {
        case HandOver::shown:
            return "shown\n";
        case HandOver::quitting:
            return "quitting\n";
        case HandOver::noAnswer:
            break;
    }
    return {};
}

std::optional<HandOver> readInstanceAnswer(std::string_view line) {
    // noAnswer is left out because its empty text would match an empty line.
    for (const HandOver answer : {HandOver::shown, HandOver::quitting})
        if (line == instanceAnswerText(answer)) return answer;
    return std::nullopt;
}

}  // namespace kw::platform
