/*
 * Drives the component delivery client against a local HTTPS server and a temporary root folder. A
 * test publishes bodies on the server, builds payloads whose size and digest pin those bodies, and
 * calls fetch for one file or prepareBundle for a set. It then compares three things: the error
 * raised, the files under the root, and the server's hit count for a route. The hit count is what
 * separates a request refused beforehand from one that failed on the wire.
 */
#include "Foundation/LauncherComponentDelivery.hpp"

#include "Foundation/SHA256.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using namespace kw;
using kw::LauncherComponentDelivery::Client;
using kw::LauncherComponentDelivery::DeliveryError;
using kw::LauncherComponentDelivery::Payload;
using kw::LauncherComponentDelivery::TransferError;

namespace {

// A new fixture is built for each test, so routes, hit counts and files don't carry over. The
// member root is computed from dir and has to stay declared after it.
class ComponentDelivery : public ::testing::Test {
protected:
    test::HttpsServer server;
    test::TempDir dir{"delivery-net"};
    fs::path root = dir / "root";

    // Returns a new client on each call, so a test can change the origin or the transport settings
    // of its copy without touching later calls. The origin ends in the same prefix that publish
    // serves under, which makes a payload's path relative to it.
    Client client() const {
        Client client;
        client.configuration = server.transport();
        client.origin = server.url("/engine/components/");
        return client;
    }

    // Measures size and digest from the body it serves, so the payload verifies until a test
    // changes one side. Serving the same path again replaces the answer but not the pins of
    // payloads already made.
    Payload publish(const std::string& path, const std::string& body, const std::string& name = "mod.dll") {
        server.serve("/engine/components/" + path, body);
        return Payload{path, name, static_cast<int64_t>(body.size()), sha256::hex(body), false};
    }

    // Finds temporary downloads and checkpoint folders directly inside the folder, without
    // descending. rfind with position 0 tests for a prefix only. A missing folder counts as having
    // no leftovers, so the check also holds when nothing was ever created.
    std::vector<std::string> leftovers(const fs::path& folder) const {
        std::vector<std::string> names;
        if (!fs::exists(folder)) return names;
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(".component-download-", 0) == 0 || name.rfind(".notifications-checkpoint-", 0) == 0) {
                names.push_back(name);
            }
        }
        return names;
    }
};

// Makes repeatable content from a length and a seed: each byte is the seed plus seven times its
// index, wrapping at 256. For example, bytes(3, 'a') gives "aho" (97, 104, 111). Tests can
// therefore rebuild the expected body instead of keeping it, and two different seeds differ at
// every position.
std::string bytes(size_t count, char seed) {
    std::string text(count, '\0');
    for (size_t i = 0; i < count; ++i) text[i] = static_cast<char>(seed + static_cast<char>(i * 7));
    return text;
}

} // namespace

TEST_F(ComponentDelivery, FetchDownloadsVerifiesAndPublishes) {
    const std::string body = bytes(300'000, 'a');
    const Payload payload = publish("v1/mod.dll", body);
    const fs::path destination = root / "Downloads/mod.dll";
    std::vector<std::string> lines;
    EXPECT_EQ(client().fetch(payload, destination, root, {}, {}, [&](const std::string& line) { lines.push_back(line); }),
              destination);
    EXPECT_EQ(test::slurp(destination), body);
    ASSERT_FALSE(lines.empty());
    // Only the start of the first progress line is fixed, since the amount it reports depends on
    // how the data arrives.
    EXPECT_EQ(lines.front().rfind("Downloading mod.dll\u2026 ", 0), 0u) << lines.front();
    // 300,000 bytes read as 300 KB, so the progress text counts 1000 bytes to the KB; with 1024 it
    // would be about 293.
    EXPECT_EQ(lines.back(), "Downloading mod.dll\u2026 300 KB");
    EXPECT_TRUE(leftovers(destination.parent_path()).empty());
    // The lock file stays behind after the fetch; only the temporary download has to be gone.
    EXPECT_TRUE(fs::exists(root / ".component-delivery.lock"));

    // A destination that already verifies is kept without touching the network.
    const int before = server.hits("/engine/components/v1/mod.dll");
    client().fetch(payload, destination, root);
    EXPECT_EQ(server.hits("/engine/components/v1/mod.dll"), before);
}

TEST_F(ComponentDelivery, FailedTransfersLeaveTheDestinationUnchanged) {
    const std::string good = bytes(4096, 'k');
    // Built by hand rather than through publish, because each case below sets up its own answer
    // for this route.
    const Payload payload{"v1/mod.dll", "mod.dll", static_cast<int64_t>(good.size()), sha256::hex(good), false};
    const fs::path destination = root / "Runtime/mod.dll";
    const std::string previous = "the previous file";

    // The redirect target holds exactly the pinned bytes, so a client that followed it would
    // succeed and the case would fail.
    server.serve("/elsewhere", good);
    struct Case {
        std::string label;
        std::function<void()> arrange;
        std::function<void(const std::exception_ptr&)> judge;
    };
    // Builds a judge that rethrows the stored exception to learn its type. The DeliveryError
    // handler has to come before the std::exception one, which turns any other error into a test
    // failure. With an empty text only the kind is compared.
    auto expectDelivery = [](DeliveryError::Kind kind, const std::string& text = {}) {
        return [kind, text](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const DeliveryError& delivery) {
                EXPECT_EQ(delivery.kind(), kind) << delivery.what();
                if (!text.empty()) {
                    EXPECT_EQ(delivery.description(), text);
                }
            } catch (const std::exception& other) {
                ADD_FAILURE() << "unexpected " << other.what();
            }
        };
    };
    // The counterpart for failures of the connection itself, which must arrive as TransferError
    // and not be turned into a DeliveryError.
    auto expectTransfer = [](TransferError::Code code) {
        return [code](const std::exception_ptr& error) {
            try {
                std::rethrow_exception(error);
            } catch (const TransferError& transfer) {
                EXPECT_EQ(transfer.code(), code) << transfer.what();
            } catch (const std::exception& other) {
                ADD_FAILURE() << "unexpected " << other.what();
            }
        };
    };
    const std::string route = "/engine/components/v1/mod.dll";
    const std::vector<Case> cases{
        {"redirect", [&] { server.redirect(route, server.url("/elsewhere")); },
         expectDelivery(DeliveryError::Kind::http, "The component server returned HTTP 302. Please try again later.")},
        {"404", [&] { server.serve(route, "missing", 404); }, expectDelivery(DeliveryError::Kind::http)},
        {"503", [&] { server.serve(route, "busy", 503); },
         expectDelivery(DeliveryError::Kind::http, "The component server returned HTTP 503. Please try again later.")},
        {"short body announced as such", [&] { server.serve(route, good.substr(0, 100)); },
         expectDelivery(DeliveryError::Kind::invalidSize,
                        "The download of mod.dll was incomplete. Check your connection and retry.")},
        {"body cut short", [&] {
             // Announces 4096 bytes but sends 1000, so the transfer itself breaks. The short body
             // before it announces its real 100 bytes, completes normally and fails only the
             // comparison with the pinned size.
             test::HttpsServer::Response response;
             response.body = good.substr(0, 1000);
             response.announcedLength = good.size();
             server.route(route, response);
         },
         expectTransfer(TransferError::Code::networkConnectionLost)},
        {"overlong body", [&] { server.serve(route, good + "extra"); }, expectDelivery(DeliveryError::Kind::invalidSize)},
        {"wrong digest", [&] { server.serve(route, bytes(4096, 'z')); },
         expectDelivery(DeliveryError::Kind::invalidHash, "The download of mod.dll failed verification. Please retry.")},
        {"stalled transfer", [&] {
             // Sends 10 of 4096 bytes and then keeps the connection open, so nothing but the
             // client's own time limit can end the transfer.
             test::HttpsServer::Response response;
             response.body = good.substr(0, 10);
             response.announcedLength = good.size();
             response.stallAfterBody = true;
             server.route(route, response);
         },
         expectTransfer(TransferError::Code::timedOut)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        // Restored for each case, so the cases don't depend on their order. Its 17 bytes don't
        // match the pinned 4096, which forces fetch to go to the server instead of keeping the
        // file.
        dir.write("root/Runtime/mod.dll", previous);
        item.arrange();
        std::exception_ptr error;
        try {
            client().fetch(payload, destination, root);
        } catch (...) {
            error = std::current_exception();
        }
        // Must stop the test when nothing was thrown: the judges rethrow this pointer, and
        // rethrowing a null exception_ptr is undefined behaviour.
        ASSERT_TRUE(error);
        item.judge(error);
        EXPECT_EQ(test::slurp(destination), previous);
        EXPECT_TRUE(leftovers(destination.parent_path()).empty());
    }
    EXPECT_EQ(server.hits("/elsewhere"), 0) << "a redirect must never be followed";
}

TEST_F(ComponentDelivery, RequestChecksRefuseBeforeAnyTransfer) {
    const Payload valid = publish("v1/a.bin", "abc", "a.bin");
    // Copies the valid payload and changes one field, so each refusal below can be put down to
    // that field alone.
    auto with = [&](auto change) {
        Payload payload = valid;
        change(payload);
        return payload;
    };
    const std::vector<std::pair<std::string, Payload>> payloads{
        {"too large", with([](Payload& p) { p.byteCount = LauncherComponentDelivery::maximumPayloadBytes + 1; })},
        {"empty", with([](Payload& p) { p.byteCount = 0; })},
        {"short digest", with([](Payload& p) { p.sha256.pop_back(); })},
        {"digest not hex", with([](Payload& p) { p.sha256[3] = 'g'; })},
        {"absolute path", with([](Payload& p) { p.path = "/v1/a.bin"; })},
        {"dot-dot path", with([](Payload& p) { p.path = "v1/../../a.bin"; })},
        {"backslash path", with([](Payload& p) { p.path = "v1\\a.bin"; })},
        {"unsafe name", with([](Payload& p) { p.name = "../a.bin"; })},
    };
    for (const auto& [label, payload] : payloads) {
        SCOPED_TRACE(label);
        try {
            client().fetch(payload, root / "a.bin", root);
            ADD_FAILURE() << "accepted";
        } catch (const DeliveryError& error) {
            EXPECT_EQ(error.kind(), DeliveryError::Kind::invalidLocation);
        }
    }
    // Three origins that must be refused: plain http (the five letters of "https" are replaced),
    // one with a user name, and one with a query.
    for (const std::string& origin : {server.url("/engine/components/").replace(0, 5, "http"),
                                      std::string("https://user@127.0.0.1/engine/components/"),
                                      server.url("/engine/components/?x=1")}) {
        Client bad = client();
        bad.origin = origin;
        EXPECT_THROW(bad.fetch(valid, root / "a.bin", root), DeliveryError) << origin;
    }
    // The route would have answered with the right bytes, so zero hits show that the checks run
    // before the transfer.
    EXPECT_EQ(server.hits("/engine/components/v1/a.bin"), 0);
    EXPECT_FALSE(fs::exists(root / "a.bin"));
    // A destination outside the root.
    EXPECT_THROW(client().fetch(valid, dir / "outside.bin", root), DeliveryError);
}

TEST_F(ComponentDelivery, APayloadThisBuildNeverPinnedIsNamedAsMissingAndNothingIsRequested) {
    // The shipped tables leave a pin empty when the build had no file to measure it from.
    const Payload x64 = publish("fs/x86_64-windows/advapi32.dll", bytes(800, 'a'), "x86_64-windows/advapi32.dll");
    // The file is served, so the error can't come from a 404.
    server.serve("/engine/components/fs/i386-windows/advapi32.dll", bytes(600, 'b'));
    // Size 0 together with an empty digest is what counts as a missing pin. Size 0 with a digest
    // present is an invalidLocation instead, as the "empty" case of the previous test shows.
    const Payload unpinned{"fs/i386-windows/advapi32.dll", "i386-windows/advapi32.dll", 0, "", false};
    const std::string sentence = "The component i386-windows/advapi32.dll is missing from this build: its size and "
                                 "digest were never recorded, so it cannot be downloaded. Your installed files were "
                                 "left unchanged.";
    auto judge = [&](const std::function<void()>& request) {
        try {
            request();
            ADD_FAILURE() << "accepted";
        } catch (const DeliveryError& error) {
            EXPECT_EQ(error.kind(), DeliveryError::Kind::missingPin);
            EXPECT_EQ(error.name(), "i386-windows/advapi32.dll");
            EXPECT_EQ(error.description(), sentence);
        }
    };
    judge([&] { client().fetch(unpinned, root / "advapi32.dll", root); });
    judge([&] { client().prepareBundle(root, {x64, unpinned}, "LauncherFilesystem-1", std::nullopt, {}, {}, {}); });
    EXPECT_EQ(server.hits("/engine/components/fs/x86_64-windows/advapi32.dll"), 0);
    EXPECT_EQ(server.hits("/engine/components/fs/i386-windows/advapi32.dll"), 0);
    EXPECT_FALSE(fs::exists(root / "Runtime/LauncherFilesystem-1"));

    // An installed bundle that no longer verifies against the empty pin is left as it is, and the
    // sentence is still the missing pin's, not the installed copy's size check.
    dir.write("root/Runtime/LauncherFilesystem-1/x86_64-windows/advapi32.dll", bytes(800, 'a'));
    dir.write("root/Runtime/LauncherFilesystem-1/i386-windows/advapi32.dll", "installed");
    judge([&] { client().prepareBundle(root, {x64, unpinned}, "LauncherFilesystem-1", std::nullopt, {}, {}, {}); });
    EXPECT_EQ(test::slurp(root / "Runtime/LauncherFilesystem-1/i386-windows/advapi32.dll"), "installed");
    EXPECT_TRUE(leftovers(root / "Runtime").empty());
}

TEST_F(ComponentDelivery, SizeLimitIsExactAndOnlyThePinnedEngineArchiveMayExceedIt) {
    // The limit is judged before the transfer: a 404 proves that the request was made.
    server.serve("/engine/components/big.bin", "missing", 404);
    // The digest only has to be well formed, because the 404 ends the request before there is a
    // body to hash.
    const Payload atLimit{"big.bin", "big.bin", LauncherComponentDelivery::maximumPayloadBytes, std::string(64, 'a'),
                          false};
    try {
        client().fetch(atLimit, root / "big.bin", root);
    } catch (const DeliveryError& error) {
        EXPECT_EQ(error.kind(), DeliveryError::Kind::http);
    }
    // Ten bytes over the limit. The pins have to be set before bootstrapEngineArchive is called,
    // since the payload it returns is built from them.
    LauncherComponentDelivery::setBootstrapEngineArchivePins(LauncherComponentDelivery::maximumPayloadBytes + 10,
                                                             std::string(64, 'b'));
    const Payload engine = LauncherComponentDelivery::bootstrapEngineArchive();
    server.serve("/engine/components/" + engine.path, "missing", 404);
    try {
        client().fetch(engine, root / engine.name, root);
    } catch (const DeliveryError& error) {
        EXPECT_EQ(error.kind(), DeliveryError::Kind::http);
    }
    // Same path, name, size and digest as the engine archive, with only the executable flag
    // changed. That is enough to lose the exemption, so the exemption depends on more than the
    // path or name.
    Payload lookalike = engine;
    lookalike.executable = true;
    try {
        client().fetch(lookalike, root / engine.name, root);
    } catch (const DeliveryError& error) {
        EXPECT_EQ(error.kind(), DeliveryError::Kind::invalidLocation);
    }
    // The pins are set through a free function and not on a client, so they would outlast this
    // test if they weren't cleared here.
    LauncherComponentDelivery::setBootstrapEngineArchivePins(0, "");
    EXPECT_EQ(server.hits("/engine/components/big.bin"), 1);
    // One hit belongs to the real archive. The lookalike shares its path, so a second hit would
    // mean it had been requested too.
    EXPECT_EQ(server.hits("/engine/components/" + engine.path), 1);
}

TEST_F(ComponentDelivery, VetoAndCancellationPublishNothing) {
    const Payload payload = publish("v1/mod.dll", bytes(2048, 'q'));
    const fs::path destination = root / "mod.dll";
    // The fifth argument is a check that may stop the delivery by throwing. Its exception reaches
    // the caller with its own type, not wrapped in a DeliveryError.
    EXPECT_THROW(client().fetch(payload, destination, root, {}, [] { throw std::runtime_error("bottle busy"); }),
                 std::runtime_error);
    EXPECT_FALSE(fs::exists(destination));

    test::HttpsServer::Response stalled;
    stalled.body = "x";
    stalled.announcedLength = 2048;
    stalled.stallAfterBody = true;
    server.route("/engine/components/v1/mod.dll", stalled);
    Client patient = client();
    // Raised so that the stall limit can't end the transfer first; the cancellation after 400 ms
    // has to do it.
    patient.configuration.lowSpeedTimeSeconds = 30;
    std::atomic<bool> cancelled{false};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        cancelled = true;
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(patient.fetch(payload, destination, root, [&] { return cancelled.load(); }), CancellationError);
    // Joined before any path leaves the test: the thread writes to the local flag, and destroying
    // a joinable std::thread terminates the process. The check above is an EXPECT, so a failure
    // there still gets here.
    canceller.join();
    // Well under the 30 second stall limit, so a client that noticed the flag only when the
    // transfer timed out would fail.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(leftovers(root).empty());
}

TEST_F(ComponentDelivery, BundlesPublishWholeAndKeepWhatVerifies) {
    const Payload module = publish("tc/x86_64-unix/ntdll.so", bytes(5000, 'n'), "x86_64-unix/ntdll.so");
    Payload tool = publish("tc/bin/helper", bytes(700, 'h'), "bin/helper");
    // The flag decides the file mode: 0755 for this file, 0644 for the module without it.
    tool.executable = true;
    const std::vector<Payload> payloads{module, tool};
    const fs::path bundle = root / "Runtime/LauncherThreadContext-1";

    EXPECT_EQ(client().prepareBundle(root, payloads, "LauncherThreadContext-1", std::nullopt, {}, {}, {}), bundle);
    EXPECT_EQ(fs::status(bundle / "bin/helper").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(bundle / "x86_64-unix/ntdll.so").permissions() & fs::perms::all, fs::perms(0644));
    EXPECT_TRUE(leftovers(root / "Runtime").empty());

    // Already verified: unchanged, no network.
    const int hits = server.hits("/engine/components/tc/bin/helper");
    client().prepareBundle(root, payloads, "LauncherThreadContext-1", std::nullopt, {}, {}, {});
    EXPECT_EQ(server.hits("/engine/components/tc/bin/helper"), hits);
    EXPECT_TRUE(leftovers(root / "Runtime").empty());

    // Damaged while the server fails: the damage is reported, not the server's status.
    std::ofstream(bundle / "bin/helper", std::ios::app) << "junk";
    server.serve("/engine/components/tc/x86_64-unix/ntdll.so", "busy", 503);
    server.serve("/engine/components/tc/bin/helper", "busy", 503);
    try {
        client().prepareBundle(root, payloads, "LauncherThreadContext-1", std::nullopt, {}, {}, {});
        ADD_FAILURE() << "accepted a damaged bundle";
    } catch (const DeliveryError& error) {
        EXPECT_EQ(error.kind(), DeliveryError::Kind::invalidSize);
        EXPECT_EQ(error.name(), "bin/helper");
    }
    // Without a bundle the same failure is the server's.
    try {
        // The same payloads under a bundle name that isn't installed yet, so there is no damaged
        // copy to report.
        client().prepareBundle(root, payloads, "LauncherFilesystem-1", std::nullopt, {}, {}, {});
        ADD_FAILURE() << "published without a server";
    } catch (const DeliveryError& error) {
        EXPECT_EQ(error.kind(), DeliveryError::Kind::http);
        EXPECT_EQ(error.status(), 503);
    }
    EXPECT_FALSE(fs::exists(root / "Runtime/LauncherFilesystem-1"));

    // Republishing over the damaged bundle keeps the old one as a checkpoint folder.
    publish("tc/x86_64-unix/ntdll.so", bytes(5000, 'n'), "x86_64-unix/ntdll.so");
    // Both routes answered 503 until now. The bodies are the same as at the start, so the pins in
    // payloads still match.
    publish("tc/bin/helper", bytes(700, 'h'), "bin/helper");
    client().prepareBundle(root, payloads, "LauncherThreadContext-1", std::nullopt, {}, {}, {});
    EXPECT_EQ(test::slurp(bundle / "bin/helper"), bytes(700, 'h'));
    // The single entry is the replaced bundle; a temporary download left behind would make it two.
    EXPECT_EQ(leftovers(root / "Runtime").size(), 1u);
}

TEST_F(ComponentDelivery, OnlyTheControllerBundleMayComeFromAShippedCopy) {
    const Payload module = publish("c/sdl.so", bytes(900, 's'), "sdl.so");
    const fs::path shipped = dir / "shipped";
    // The shipped copy matches the pin exactly, so the refusal below depends on the bundle's name
    // and not on the content.
    dir.write("shipped/sdl.so", bytes(900, 's'));
    try {
        client().prepareBundle(root, {module}, "LauncherFilesystem-1", shipped, {}, {}, {});
        ADD_FAILURE() << "accepted";
    } catch (const DeliveryError& error) {
        EXPECT_EQ(error.kind(), DeliveryError::Kind::invalidLocation);
    }
    std::vector<std::string> lines;
    client().prepareBundle(root, {module}, "Controller-1", shipped, {}, {},
                           [&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(test::slurp(root / "Runtime/Controller-1/sdl.so"), bytes(900, 's'));
    // The whole list is compared, so a "Downloading" line would fail the test as well. The server
    // also offers the file, which makes the zero hits below show that the shipped copy was used.
    EXPECT_EQ(lines, std::vector<std::string>{"Preparing controller support\u2026"});
    EXPECT_EQ(server.hits("/engine/components/c/sdl.so"), 0);
}
