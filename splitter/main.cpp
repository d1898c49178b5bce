// lanyx [FILE]: the splitter window; FILE, when given, is opened at start.
#include <QApplication>
#include <QLocale>
#include <QSettings>
#include <QTimer>

#include "splitter/main_window.h"
#include "resources/text_source.h"
#ifdef LANYX_HAS_VIDEO
#include "video/video_writer.h"
#endif

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setOrganizationName("ktr");
    QApplication::setApplicationName("lanyx");
#ifdef LANYX_HAS_VIDEO
    // AVI exports go to the video library's writer.
    ktr::RegisterVideoExport();
#endif
    // Texts in the language of the locale; "def.slf" is read by the window.
    // A language chosen in the Settings menu wins over the locale.
    ktr::CTextSource texts;
    if (auto chosen = ktr::ParseTextLanguage(QSettings().value("language").toString().toStdString()))
        texts.SetLanguage(*chosen);
    QLocale::setDefault(QLocale(texts.Language() == ktr::ETextLanguage::Russian  ? QLocale::Russian
                                : texts.Language() == ktr::ETextLanguage::German ? QLocale::German
                                                                                 : QLocale::English));
    ktr::LoadQtTranslations(texts.Language());
    ktr::CMainWindow window(texts);
    if (argc > 1) {
        QString path = QString::fromLocal8Bit(argv[1]);
        QTimer::singleShot(0, &window, [&window, path] { window.OpenPath(path); });
    }
    window.exec();
    return 0;
}
