#include "App/AppTesting.hpp"
#include "Shell/ApplicationIdentity.hpp"

#include <gtest/gtest.h>

#include <QMainWindow>

namespace kw::app {
namespace {

// The offscreen platform stands in for a display: a window opens and reports its size.
TEST(ApplicationShellUiTests, AWindowOpensOffscreen) {
    test::application();
    QMainWindow window;
    window.setWindowTitle(ApplicationIdentity::displayName());
    window.resize(1180, 800);
    window.show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.size(), QSize(1180, 800));
    EXPECT_EQ(window.windowTitle(), "Halvorn Duro");
}

}  // namespace
}  // namespace kw::app
