// lanyx [FILE]: the splitter window; FILE, when given, is opened at start.
#include <QApplication>
#include <QTimer>

#include "splitter/main_window.h"
#include "resources/text_source.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("lanyx");
    // Texts in the language of the locale; "def.slf" is read by the window.
    ktr::CTextSource texts;
    ktr::LoadQtTranslations(texts.Language());
    ktr::CMainWindow window(texts);
    if (argc > 1) {
        QString path = QString::fromLocal8Bit(argv[1]);
        QTimer::singleShot(0, &window, [&window, path] { window.OpenPath(path); });
    }
    window.exec();
    return 0;
}
