#pragma once

// What the artwork stores' tests share: images made as bytes, a fixture bottle with the Steam
// client's image cache, a local HTTPS server standing in for the store and its image CDN, and two
// manual executors.

#include "Concurrency/Executor.hpp"
#include "GameLibraryGrid/ArtworkSources.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QCoreApplication>
#include <QImage>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace kw::app::test {

inline void ensureArtworkApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    static int argc = 1;
    static char name[] = "artwork-tests";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// A PNG of that size (whatever the file's name says, the content tells the format).
inline std::string imageBytes(int width, int height, QColor colour = QColor(200, 60, 30)) {
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return data.toStdString();
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

class ArtworkFixture : public ::testing::Test {
protected:
    ArtworkFixture() { ensureArtworkApplication(); }

    // The bottle's Steam image cache.
    std::filesystem::path cache() const { return steamLibraryCache(bottle.path()); }
    std::string bottlePath() const { return bottle.path().string(); }
    void drain() {
        while (gui.runReady() + worker.runReady() > 0) {
        }
    }
    ArtworkAddresses addresses() const { return ArtworkAddresses{server.url("/store/"), server.url("/cdn/")}; }
    // Paths the server was asked for, in order.
    std::vector<std::string> asked() const {
        std::vector<std::string> paths;
        for (const auto& request : server.received()) paths.push_back(request.path);
        return paths;
    }

    kw::test::TempDir bottle{"artwork-bottle"};
    kw::test::HttpsServer server;
    kw::test::ScopedSharedTransport transport{server.transport()};
    ArtworkFetch fetch = standardArtworkFetch();
    ManualExecutor gui;
    ManualExecutor worker;
};

}  // namespace kw::app::test
