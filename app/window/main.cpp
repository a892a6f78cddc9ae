// Program start: the application object, the picture formats, the main window, the event loop.
#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>

#include "Dialogs.h"
#include "MainForm.h"
#include "QtBridge.h"
#include "Startup.h"
#include "Workflow.h"

namespace {
// Registered for the program's lifetime, removed on every way out.
struct TPictureFormats {
    explicit TPictureFormats(int screenBitsPerPixel) { RegisterPictureFormats(screenBitsPerPixel); }
    ~TPictureFormats() { UnregisterPictureFormats(); }
    TPictureFormats(const TPictureFormats&) = delete;
    TPictureFormats& operator=(const TPictureFormats&) = delete;
};
}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("Vitrane");
    QApplication::setDesktopFileName("vitrane");
    // The window speaks Japanese whatever the locale, so Qt's own dialogs do too when the
    // translation is installed (qt6-translations-l10n); without it they stay in English.
    QTranslator dialogsJapanese;
    if (dialogsJapanese.load("qtbase_ja", QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&dialogsJapanese);
    return RunGuarded(
        [&] {
            const TPictureFormats formats(QtBridge::ScreenColorDepth());
            TQtDialogs dialogs;
            TMainForm MainForm(dialogs);
            MainForm.show();
            // A file handed over by the desktop opens as if it had been dropped on the window.
            const QStringList arguments = QApplication::arguments();
            if (arguments.size() > 1)
                MainForm.OpenFile(QFile::encodeName(arguments[1]).toStdString());
            return QApplication::exec();
        },
        [](const QString& message) {
            QMessageBox::critical(nullptr, QApplication::applicationName(), message);
        });
}
