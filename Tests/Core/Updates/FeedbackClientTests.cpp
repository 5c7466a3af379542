/*
 * Checks, without a network, how a feedback report is validated and turned into a request. The
 * rows of a table start from a fresh valid report and compare the first error that building the
 * request throws; the other tests pin the exact body, the escaping and the category names. Rows
 * share nothing that changes, so they can be added or moved freely.
 */
#include "Updates/FeedbackClient.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace kw;
using FeedbackKind = FeedbackClientError::Kind;

namespace {

const std::string endpoint = "https://support.example/feedback";

// Passes as it stands, with the optional game and diagnostics unset, so a row fails for what it
// changes and for no other reason.
FeedbackSubmission valid() {
    return {FeedbackSubmission::Category::bug, "The game froze on start.", "player@example.com", std::nullopt,
            "2.0.0-duro.29", "2000072", std::nullopt};
}

// Turns the throw into a value that can be compared: empty means the request was built. Exceptions
// of another type pass through and fail the test.
std::optional<FeedbackClientError> refusal(const std::string& url, const FeedbackSubmission& submission) {
    try {
        FeedbackClient::makeRequest(url, submission);
    } catch (const FeedbackClientError& error) {
        return error;
    }
    return std::nullopt;
}

} // namespace

TEST(FeedbackClient, ChecksInTheirOrder) {
    struct Case {
        const char* name;
        std::string url;
        std::function<void(FeedbackSubmission&)> change;
        std::optional<FeedbackClientError> expected;
    };
    // 4999 letters plus this one make 5000 characters but 5001 bytes, so a limit counted in bytes
    // would refuse the row that has to pass.
    const std::string e = "\u00E9"; // one character, two bytes
    // Limits are tested at their edge: game passes with 200 characters and fails with 201. Length
    // is taken after trimming, so "  12345678 \n" counts 8 of its 12 characters and is too short.
    // Where two things are wrong, the expected error shows which check runs first: the endpoint
    // before the message, the message before the email. A build that is too long is reported under
    // the field name "version".
    const std::vector<Case> cases = {
        {"valid", endpoint, [](auto&) {}, std::nullopt},
        {"http endpoint before any field", "http://support.example/f", [](auto& s) { s.message = "x"; },
         FeedbackClientError::insecureEndpoint()},
        {"no scheme", "support.example/f", [](auto&) {}, FeedbackClientError::insecureEndpoint()},
        {"upper-case scheme", "HTTPS://support.example/f", [](auto&) {}, std::nullopt},
        {"eight characters after trimming", endpoint, [](auto& s) { s.message = "  12345678 \n"; },
         FeedbackClientError::messageTooShort()},
        {"short message and bad email: the message first", endpoint,
         [](auto& s) {
             s.message = "short";
             s.email = "nobody";
         },
         FeedbackClientError::messageTooShort()},
        {"exactly 10 characters", endpoint, [&](auto& s) { s.message = std::string(9, 'a') + e; }, std::nullopt},
        {"exactly 5000 characters", endpoint, [&](auto& s) { s.message = std::string(4999, 'a') + e; }, std::nullopt},
        {"5001 characters", endpoint, [](auto& s) { s.message = std::string(5001, 'a'); },
         FeedbackClientError::messageTooLong()},
        {"a flag emoji is one character", endpoint,
         [](auto& s) { s.message = std::string(9, 'a') + "\U0001F1EB\U0001F1F7"; }, std::nullopt},
        {"no email", endpoint, [](auto& s) { s.email.reset(); }, FeedbackClientError::invalidEmail()},
        {"email of blanks", endpoint, [](auto& s) { s.email = "   "; }, FeedbackClientError::invalidEmail()},
        {"email without @", endpoint, [](auto& s) { s.email = "player.example.com"; },
         FeedbackClientError::invalidEmail()},
        {"email starting with @", endpoint, [](auto& s) { s.email = "@example.com"; },
         FeedbackClientError::invalidEmail()},
        {"email ending with @", endpoint, [](auto& s) { s.email = "player@"; }, FeedbackClientError::invalidEmail()},
        {"email of 321 characters", endpoint, [](auto& s) { s.email = std::string(319, 'a') + "@b"; },
         FeedbackClientError::invalidEmail()},
        {"email a@b", endpoint, [](auto& s) { s.email = "a@b"; }, std::nullopt},
        {"game of 201 characters", endpoint, [](auto& s) { s.game = std::string(201, 'g'); },
         FeedbackClientError::fieldTooLong("game")},
        {"game of 200 characters", endpoint, [](auto& s) { s.game = std::string(200, 'g'); }, std::nullopt},
        {"diagnostics of 8001 characters", endpoint, [](auto& s) { s.diagnostics = std::string(8001, 'd'); },
         FeedbackClientError::fieldTooLong("diagnostics")},
        {"version of 101 characters", endpoint, [](auto& s) { s.appVersion = std::string(101, '1'); },
         FeedbackClientError::fieldTooLong("version")},
        {"build of 101 characters", endpoint, [](auto& s) { s.appBuild = std::string(101, '1'); },
         FeedbackClientError::fieldTooLong("version")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FeedbackSubmission submission = valid();
        c.change(submission);
        EXPECT_EQ(refusal(c.url, submission), c.expected);
    }
    EXPECT_EQ(FeedbackClientError::fieldTooLong("game").description(), "The game field is too long.");
    // The text does not carry the status, so both refusals read the same to the user.
    EXPECT_EQ(FeedbackClientError::serverRejected(404).description(), FeedbackClientError::serverRejected(500).description());
}

TEST(FeedbackClient, TheRequestAsSent) {
    FeedbackSubmission submission = valid();
    submission.category = FeedbackSubmission::Category::gameCompatibility;
    // The outer blanks must be gone from the body, while the newline inside stays and becomes %0A.
    submission.message = "  a+b=c&d?\ncaf\u00E9 ok  ";
    // Blank after trimming counts as unset, so the expected body has no game field.
    submission.game = "   ";
    submission.diagnostics = " engine 11 ";
    const auto request = FeedbackClient::makeRequest(endpoint, submission);
    EXPECT_EQ(request.url, endpoint);
    EXPECT_EQ(request.timeoutSeconds, 20);
    EXPECT_EQ(request.headers, (std::vector<std::string>{"Content-Type: application/x-www-form-urlencoded; charset=utf-8",
                                                         "Accept: text/html,application/xhtml+xml"}));
    // Fields are in alphabetical order of their names, with form-name and source added by the
    // client.
    EXPECT_EQ(request.body, "app-build=2000072&app-version=2.0.0-duro.29&category=game-compatibility"
                            "&diagnostics=engine%2011&email=player@example.com&form-name=contact"
                            "&message=a%2Bb%3Dc%26d%3F%0Acaf%C3%A9%20ok&source=halvorn-app");
    // Of these characters the space, [, #, % and ] are escaped and the others pass unchanged. The
    // +, =, & and ? of the message above are escaped too, since they would otherwise break up or
    // alter the form.
    EXPECT_EQ(FeedbackClient::formEncode({{"k", "-._~!$'()*,;:@/ [#%]"}}), "k=-._~!$'()*,;:@/%20%5B%23%25%5D");
}

TEST(FeedbackClient, Categories) {
    using C = FeedbackSubmission::Category;
    for (auto [category, raw, label] : {std::tuple{C::bug, "bug", "Bug"},
                                        std::tuple{C::gameCompatibility, "game-compatibility", "Game compatibility"},
                                        std::tuple{C::idea, "idea", "Idea"}, std::tuple{C::other, "other", "Other"}}) {
        EXPECT_EQ(FeedbackSubmission::rawValue(category), raw);
        EXPECT_EQ(FeedbackSubmission::label(category), label);
        EXPECT_EQ(FeedbackSubmission::categoryFromRawValue(raw), category);
    }
    // Lookup is case-sensitive: "Bug" is the label, not the raw value.
    EXPECT_FALSE(FeedbackSubmission::categoryFromRawValue("Bug"));
}
