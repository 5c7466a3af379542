/*
 * Sends feedback reports over real sockets to a local HTTPS server and checks what arrives and how
 * the answer is judged. The client turns a report into a form POST, follows a redirect to https,
 * and throws one error type for refusals by its own checks or by the server and another when the
 * transport fails. Each test builds its own server, so hit counts start from zero, and a route has
 * to be set up before the submit that uses it.
 */
#include "Updates/FeedbackClient.hpp"

#include "Foundation/DownloadError.hpp"
#include "Support/HttpsServer.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

using namespace kw;
using namespace kw::test;

namespace {

// The message holds characters that form encoding must escape: spaces, +, =, &, ? and a two-byte
// letter. The last field is left unset and must be absent from the body.
FeedbackSubmission report() {
    return {FeedbackSubmission::Category::bug, "Crash a+b=c&d? when \u00E9", "player@example.com", "Some Game",
            "2.0.0-duro.29", "2000072", std::nullopt};
}

// A plain TCP port on the loopback that only counts who connects to it.
class PlainListener {
public:
    PlainListener() {
        // Port 0 in the zeroed address lets the system pick a free port, which getsockname then
        // reads back. Without SOCK_NONBLOCK the accept in anyoneConnected would hang when nobody
        // has connected.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("PlainListener");
        port_ = ntohs(address.sin_port);
    }
    ~PlainListener() { ::close(fd_); }
    int port() const { return port_; }
    bool anyoneConnected() const {
        // A finished connection waits in the listen queue, so one made during submit is still
        // found here afterwards. On an empty queue accept fails at once, which means nobody came.
        const int client = ::accept(fd_, nullptr, nullptr);
        if (client < 0) return false;
        ::close(client);
        return true;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

} // namespace

TEST(FeedbackClientNet, SendsTheFormAndJudgesTheAnswer) {
    HttpsServer server;
    const FeedbackClient client{server.url("/contact"), server.transport()};

    server.serve("/contact", "<html>thanks</html>");
    client.submit(report());
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].method, "POST");
    EXPECT_EQ(received[0].headers.at("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(received[0].headers.at("Accept"), "text/html,application/xhtml+xml");
    EXPECT_EQ(received[0].body, "app-build=2000072&app-version=2.0.0-duro.29&category=bug&email=player@example.com"
                                "&form-name=contact&game=Some%20Game&message=Crash%20a%2Bb%3Dc%26d%3F%20when%20%C3%A9"
                                "&source=halvorn-app");

    struct Case {
        int status;
        std::optional<int> rejected;
    };
    // The 302 is served without a redirect target and counts as accepted, while 404 and 500 must
    // come back inside the error.
    for (const Case c : {Case{302, std::nullopt}, Case{404, 404}, Case{500, 500}}) {
        SCOPED_TRACE(c.status);
        server.serve("/contact", "", c.status);
        try {
            client.submit(report());
            EXPECT_FALSE(c.rejected);
        } catch (const FeedbackClientError& error) {
            ASSERT_TRUE(c.rejected);
            EXPECT_EQ(error, FeedbackClientError::serverRejected(*c.rejected));
            EXPECT_EQ(error.description(), "Support could not accept the feedback right now. Please try again later.");
        }
    }

    // A redirect to another https address is followed.
    server.serve("/thanks", "ok");
    server.redirect("/contact", server.url("/thanks"), 303);
    client.submit(report());
    EXPECT_EQ(server.hits("/thanks"), 1);
}

TEST(FeedbackClientNet, ARedirectToPlainHttpSendsNothingInClear) {
    HttpsServer server;
    PlainListener plain;
    const FeedbackClient client{server.url("/contact"), server.transport()};
    // 307 and 308 tell a client to repeat the POST with its body, which would put the report on
    // the wire unencrypted. After a 302 clients commonly switch to GET, and that is refused too.
    for (int status : {307, 308, 302}) {
        SCOPED_TRACE(status);
        server.redirect("/contact", "http://127.0.0.1:" + std::to_string(plain.port()) + "/contact", status);
        try {
            client.submit(report());
            ADD_FAILURE() << "a refused redirect counted as sent";
        } catch (const FeedbackClientError& error) {
            EXPECT_EQ(error.kind(), FeedbackClientError::Kind::insecureEndpoint);
        }
        EXPECT_FALSE(plain.anyoneConnected());
    }
}

TEST(FeedbackClientNet, RefusedReportsSendNothingAndTransportFailuresSurface) {
    HttpsServer server;
    server.serve("/contact", "ok");
    FeedbackSubmission tooShort = report();
    tooShort.message = "tiny";
    // Uses the transport that works in the other tests, so the four-character message is the sole
    // reason to refuse, and zero hits show that the check comes before sending.
    EXPECT_THROW(FeedbackClient({server.url("/contact"), server.transport()}).submit(tooShort), FeedbackClientError);
    EXPECT_EQ(server.hits("/contact"), 0);

    // A server this client does not trust.
    EXPECT_THROW(FeedbackClient({server.url("/contact"), DownloadTransport{}}).submit(report()), DownloadError);
    // The TLS handshake fails before a request is sent, so the route still counts no hit.
    EXPECT_EQ(server.hits("/contact"), 0);
}

// The answer is the status: a report the form accepted counts as sent however its body goes on
// (without end, dripping, stalled), and a refusal is a refusal, never a time-out that would
// invite sending the report again.
TEST(FeedbackClientNet, TheAnswerIsTheStatusWhateverTheBodyDoes) {
    HttpsServer server;
    const FeedbackClient client{server.url("/contact"), server.transport()};
    HttpsServer::Response endless;
    endless.body = std::string(16 * 1024, 'e');
    endless.endless = true;
    HttpsServer::Response dripping = endless;
    dripping.pauseBetweenPiecesMs = 200;
    HttpsServer::Response stalled;
    stalled.body = "<html>thanks";
    stalled.stallAfterBody = true;

    struct Case {
        const char* label;
        HttpsServer::Response response;
        int status;
        std::optional<int> rejected;
    };
    const std::vector<Case> cases{
        {"accepted, a body without end", endless, 200, std::nullopt},
        {"accepted, a dripping body", dripping, 201, std::nullopt},
        {"accepted, a stalled body", stalled, 200, std::nullopt},
        {"the form's own 3xx, a body without end", endless, 302, std::nullopt},
        {"refused, a body without end", endless, 404, 404},
        {"refused, a dripping body", dripping, 503, 503},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        // The templates are shared between rows, so the status goes into a copy.
        HttpsServer::Response response = item.response;
        response.status = item.status;
        server.route("/contact", response);
        try {
            client.submit(report());
            EXPECT_FALSE(item.rejected);
        } catch (const FeedbackClientError& error) {
            ASSERT_TRUE(item.rejected) << error.description();
            EXPECT_EQ(error, FeedbackClientError::serverRejected(*item.rejected));
        } catch (const DownloadError& error) {
            ADD_FAILURE() << error.description();
        }
    }
    // Six rows must give exactly six hits; a higher count would mean that a report was sent twice.
    EXPECT_EQ(server.hits("/contact"), static_cast<int>(cases.size()));
}
