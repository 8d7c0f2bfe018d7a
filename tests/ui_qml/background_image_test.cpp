// The screens find the screen background under "image://background/...": before any
// screenshot it is the single transparent pixel.

#include "background_provider.h"
#include "qml_test_support.h"

#include <QQmlComponent>
#include <QQuickItem>

namespace parlomi {
namespace {

using BackgroundImageTest = test::ScreenTest;

TEST_F(BackgroundImageTest, ScreensLoadTheBackgroundByItsId) {
    EXPECT_EQ(host->engine().imageProvider(QStringLiteral("background")), &host->background());

    QQmlComponent component(&host->engine());
    component.setData("import QtQuick\nImage { source: \"image://background/behind\" }",
                      QUrl(QStringLiteral("qrc:/background_image_test.qml")));
    std::unique_ptr<QObject> image(component.create());
    ASSERT_NE(image, nullptr) << component.errorString().toStdString();
    ASSERT_TRUE(test::process_events_until(
        [&] { return image->property("status").toInt() == 1; }));  // Image.Ready
    EXPECT_EQ(image->property("sourceSize").toSize(), QSize(1, 1));
}

}  // namespace
}  // namespace parlomi
