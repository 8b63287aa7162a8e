// The main of widget tests: one application object for the whole run, made as the program
// makes it, on Qt's offscreen platform unless QT_QPA_PLATFORM names another. Built with
// TOVIMAR_TEST_LOGICAL_DPI, the offscreen screen has that resolution.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>

#include "platform/dbx/driver_registry.h"
#include "platform/dbx/sql_connection.h"
#include "platform/vcl/application.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
#ifdef TOVIMAR_TEST_LOGICAL_DPI
    tovimar::test::TempDir dir;
    const QString config = QString::fromStdString((dir / "screen.json").string());
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) return 2;
    file.write(
        QByteArray(
            R"({"screens": [{"name": "screen", "width": 1920, "height": 1080, "logicalDpi": )") +
        QByteArray::number(TOVIMAR_TEST_LOGICAL_DPI) + QByteArray("}]}"));
    file.close();
    qputenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).toUtf8());
#else
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
    dbx::RegisterDataSnapDriver();
    vcl::TApplication application(argc, argv);
    application.Initialize();
    dbx::TSQLConnection::SetHourglassHook(&vcl::ShowHourglass);
    // Tests close windows without an event loop to end.
    application.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
