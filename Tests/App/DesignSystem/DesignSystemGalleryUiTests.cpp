/*
 * Builds one canvas with the design system's widgets in their states and, for each appearance,
 * shows it, saves a picture of it and checks accessible names and a few pixels. The test sets the
 * application palette first, then builds the canvas, shows it, enables it and only then looks
 * names up and grabs the image. The order matters: the parts have to go from disabled to enabled
 * while on screen, and the picture must show the enabled colours. The grid and the parts on it
 * belong to the returned root, so dropping that pointer ends the whole tree.
 */
#include "App/AppTesting.hpp"
#include "DesignSystem/AppBackground.hpp"
#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/TextField.hpp"
#include "DesignSystem/TokenLabel.hpp"

#include <gtest/gtest.h>

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

namespace kw::app {
namespace {

QWidget* caption(const QString& text, QWidget* parent) {
    return new TokenLabel(text, DS::inkSecondary, DesignFonts::caption(QFont::DemiBold), parent);
}

// Every part of the design system in its states, on one canvas. Made while disabled, as the
// window's content is under the start-up splash; the test enables it.
std::unique_ptr<AppBackground> gallery() {
    auto root = std::make_unique<AppBackground>();
    // Set before the first child is made: a widget put under a disabled parent starts disabled as
    // well. Enabling the root later reaches each part except those disabled by their own call,
    // which stay so.
    root->setEnabled(false);
    auto* grid = new QGridLayout(root.get());
    // The margin also keeps the corner free of parts, so the test can read the bare canvas colour
    // at (2, 2).
    grid->setContentsMargins(24, 24, 24, 24);
    grid->setHorizontalSpacing(20);
    grid->setVerticalSpacing(14);
    // Next free grid row. A full-width part moves it on; the left one of two parts side by side
    // leaves it, so that its neighbour lands in the same row.
    int row = 0;

    auto buttons = [&](const QString& title, bool contrast) {
        grid->addWidget(caption(title, root.get()), row++, 0, 1, 4);
        auto* strip = new QWidget(root.get());
        // Set on the strip, not the root, so the normal and the increased contrast buttons stand
        // in one picture.
        DesignEnvironment::setIncreasedContrast(strip, contrast);
        auto* line = new QHBoxLayout(strip);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new PrimaryButton("Install Steam", ButtonSize::large, strip));
        auto* pressed = new PrimaryButton("Pressed", ButtonSize::regular, strip);
        pressed->setDown(true);
        line->addWidget(pressed);
        auto* disabled = new PrimaryButton("Disabled", ButtonSize::regular, strip);
        disabled->setEnabled(false);
        line->addWidget(disabled);
        line->addWidget(new SecondaryButton("Open Steam", ButtonSize::large, strip));
        auto* secondaryDisabled = new SecondaryButton("Unavailable", ButtonSize::regular, strip);
        secondaryDisabled->setEnabled(false);
        line->addWidget(secondaryDisabled);
        line->addWidget(new TintedButton("Try Again", strip));
        line->addStretch(1);
        grid->addWidget(strip, row++, 0, 1, 4);
    };
    buttons("Buttons", false);
    buttons("Buttons, increased contrast", true);

    grid->addWidget(caption("Cards and status", root.get()), row++, 0, 1, 4);
    auto* statusList = new QWidget(root.get());
    auto* statusColumn = new QVBoxLayout(statusList);
    statusColumn->setContentsMargins(0, 0, 0, 0);
    statusColumn->addWidget(new StatusRow("checkmark.circle.fill", "Engine", "wine-8.0", StatusRow::State::ok, statusList));
    statusColumn->addWidget(new StatusRow("info.circle.fill", "Graphics", "Update available", StatusRow::State::warn, statusList));
    statusColumn->addWidget(new StatusRow("xmark", "Steam", "Not installed", StatusRow::State::fail, statusList));
    statusColumn->addWidget(new StatusRow("info.circle.fill", "Library", "Loading", StatusRow::State::pending, statusList));
    statusColumn->addWidget(new InfoNote("Games start through their launcher in its own environment.",
                                         new SecondaryButton("Learn More", ButtonSize::regular), statusList));
    grid->addWidget(new Card(statusList, 16, 14, root.get()), row, 0, 1, 2);
    grid->addWidget(new ErrorCard("Steam did not start",
                                  "The environment is still in use by another program. Stop it and try again; "
                                  "a long detail wraps onto as many lines as it needs and is never cut off.",
                                  "Try Again", [] {}, [] {}, root.get()),
                    row++, 2, 1, 2);

    grid->addWidget(caption("Log, pages and brand", root.get()), row++, 0, 1, 4);
    QStringList lines;
    // Forty lines against a limit of 5 leave steps 36 to 40 showing; the empty list beside it
    // brings up the placeholder.
    for (int i = 1; i <= 40; ++i) lines << QStringLiteral("[setup] step %1 of 40: copying C:\\Program Files (x86)\\Steam\\steamapps\\common\\a very long folder name\\file.dll").arg(i);
    grid->addWidget(new MiniLogView(lines, 5, root.get()), row, 0, 1, 2);
    grid->addWidget(new MiniLogView({}, 5, root.get()), row++, 2, 1, 2);
    auto* brand = new QWidget(root.get());
    auto* brandRow = new QHBoxLayout(brand);
    brandRow->addWidget(new LogoMark(64, brand));
    brandRow->addWidget(new BrandLockup(32, 15, QStringLiteral("0.1.0"), brand));
    brandRow->addWidget(new PageDots(4, 1, brand));
    brandRow->addStretch(1);
    grid->addWidget(brand, row++, 0, 1, 4);

    grid->addWidget(caption("Dialog parts", root.get()), row++, 0, 1, 4);
    auto* dialog = new QWidget(root.get());
    auto* dialogColumn = new QVBoxLayout(dialog);
    dialogColumn->addWidget(new DialogHeader("Connect Epic Games", "Sign in in your browser, then paste the one-time code here.",
                                             [] {}, dialog));
    dialogColumn->addWidget(new SettingsGroup(14, new TokenLabel("A group of controls", DS::ink, DesignFonts::body(), nullptr), dialog));
    auto* field = new TextField(TextField::Chrome::well, dialog);
    field->setPlaceholderText("Authorization code or complete JSON");
    dialogColumn->addWidget(field);
    grid->addWidget(dialog, row++, 0, 1, 4);
    // row is now one past the last part, so this empty row takes the spare height and the parts
    // keep to the top.
    grid->setRowStretch(row, 1);
    return root;
}

TEST(DesignSystemGalleryUiTests, EveryPartInEveryAppearance) {
    test::application();
    for (const auto& [name, palette] : test::appearances()) {
        SCOPED_TRACE(name.toStdString());
        QApplication::setPalette(palette);
        const auto view = gallery();
        view->resize(1040, 860);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->setEnabled(true);
        QApplication::processEvents();

        for (const char* accessible : {"Close", "Dismiss", "Try Again", "Install Steam", "Output", "Halvorn Duro"}) {
            bool found = false;
            for (QWidget* w : view->findChildren<QWidget*>()) found = found || w->accessibleName() == accessible;
            EXPECT_TRUE(found) << accessible;
        }
        const QImage image = view->grab().toImage();
        const QString file = test::screenshotFolder() + "/design-system-" + name + ".png";
        ASSERT_TRUE(image.save(file)) << file.toStdString();
        // The canvas of the chosen appearance fills the corner; buttons draw the brand colour.
        EXPECT_EQ(image.pixelColor(2, 2).rgb(), DS::canvas.resolved(palette).rgb());
        // findChild goes through children in order, so this is the first strip's "Install Steam",
        // at rest and with normal contrast.
        const auto* install = view->findChild<PrimaryButton*>();
        ASSERT_NE(install, nullptr);
        // A point 14 in from the left, at half height, misses the title: a large primary button
        // has 26 of horizontal padding before it.
        const QColor middle = image.pixelColor(install->mapTo(view.get(), QPoint(14, install->height() / 2)));
        // Bounds, not an exact colour: the white title has too much blue, and a grey cannot have
        // red above 150 with blue below 90.
        EXPECT_GT(middle.red(), 150);
        EXPECT_LT(middle.blue(), 90);
    }
    // The application palette is shared by the whole process, so tests after this one would
    // otherwise run in the last appearance.
    QApplication::setPalette(test::systemPalette());
}

}  // namespace
}  // namespace kw::app
