// lanyx [FILE]: the splitter window; FILE, when given, is opened at start.
#include <QApplication>
#include <QTimer>

#include "splitter/main_window.h"
#ifdef LANYX_HAS_TEXT_SOURCE
#include "resources/text_source.h"
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("lanyx");
#ifdef LANYX_HAS_TEXT_SOURCE
    ktr::CTextSource texts;
    texts.Load();
#else
    ktr::CDefaultTextLookup texts;
#endif
    ktr::CMainWindow window(texts);
    if (argc > 1) {
        QString path = QString::fromLocal8Bit(argv[1]);
        QTimer::singleShot(0, &window, [&window, path] { window.OpenPath(path); });
    }
    window.exec();
    return 0;
}
