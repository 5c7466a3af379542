// The per-process facts read from this very process and a child: its environment block, start,
// folders, mapped images and the Unix sockets with the peers they name.

#include "Platform/ProcessFacts.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kw {
namespace {

namespace fs = std::filesystem;

TEST(ProcessFactsTests, FactsOfThisProcess) {
    auto& facts = ProcessFacts::system();
    const int32_t self = ::getpid();
    ::setenv("KW_PROCESS_FACTS_MARK", "present", 1);

    const auto block = facts.argumentBlock(self);
    ASSERT_TRUE(block);
    uint32_t count = 0;
    std::memcpy(&count, block->data(), 4);
    EXPECT_GE(count, 1u);
    EXPECT_EQ(block->substr(4, block->find('\0', 4) - 4), fs::read_symlink("/proc/self/exe").string());

    const auto start = facts.startIdentity(self);
    ASSERT_TRUE(start);
    EXPECT_EQ(facts.startIdentity(self), start);
    EXPECT_EQ(facts.currentFolder(self), fs::current_path());
    EXPECT_EQ(facts.executablePath(self), fs::read_symlink("/proc/self/exe"));
    EXPECT_FALSE(facts.startIdentity(1'999'999'999));
    EXPECT_FALSE(facts.argumentBlock(0));

    const auto images = facts.imageScan({self});
    ASSERT_TRUE(images);
    EXPECT_EQ(images->rfind("p" + std::to_string(self) + "\n", 0), 0u);
    EXPECT_NE(images->find("n" + fs::read_symlink("/proc/self/exe").string() + "\n"), std::string::npos);
}

TEST(ProcessFactsTests, SocketsNameTheirPeersAndListeners) {
    auto& facts = ProcessFacts::system();
    test::TempDir tmp("process-facts");
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (tmp / "socket").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    const auto sockets = facts.unixSockets(::getpid());
    ASSERT_TRUE(sockets);
    const auto byDescriptor = [&](int fd) {
        return std::find_if(sockets->begin(), sockets->end(), [fd](const UnixSocket& s) { return s.descriptor == fd; });
    };
    const auto a = byDescriptor(pair[0]), b = byDescriptor(pair[1]), l = byDescriptor(listener);
    ASSERT_NE(a, sockets->end());
    ASSERT_NE(b, sockets->end());
    ASSERT_NE(l, sockets->end());
    EXPECT_EQ(a->peerSocket, b->socket);
    EXPECT_EQ(b->peerSocket, a->socket);
    EXPECT_FALSE(a->accepting);
    EXPECT_TRUE(l->accepting);
    EXPECT_EQ(l->boundAddress, path);
    ::close(pair[0]);
    ::close(pair[1]);
    ::close(listener);
}

} // namespace
} // namespace kw
