// lanyx [FILE]: the splitter window; FILE, when given, is opened at start.
#include <QApplication>
#include <QLocale>
#include <QSettings>
#include <QTimer>

#include <cstdio>
#include <string_view>

#include "cli/completion.h"
#include "splitter/main_window.h"
#include "resources/text_source.h"
#ifdef LANYX_HAS_VIDEO
#include "video/media_formats.h"
#endif

int main(int argc, char** argv) {
    // The command line, described once for --help and the shell completions;
    // both answer before Qt starts (no display needed). Qt's own options
    // (-platform, -style, ...) are taken by QApplication below.
    CLI::App cli{"lanyx: the KTR splitter window; FILE, when given, is opened at start", "lanyx"};
    std::string file;
    cli.add_option("FILE", file, "KTR recording to open")->type_name("KTR");
    if (auto rc = ktr::cli::CompletionOption(cli, "lanyx", argc, argv)) return *rc;
    if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
        std::printf("%s", cli.help().c_str());
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setOrganizationName("ktr");
    QApplication::setApplicationName("lanyx");
    // The desktop entry and its icon (dist/lanyx.desktop) name the window too.
    QGuiApplication::setDesktopFileName("lanyx");
    QApplication::setWindowIcon(ktr::LanyxIcon());
#ifdef LANYX_HAS_VIDEO
    // AVI, film, FLAC and Ogg saves go to the video library's writers.
    ktr::RegisterMediaFormats();
#endif
    // Texts in the language of the locale; "def.slf" is read by the window.
    // A language chosen in the Settings menu wins over the locale.
    ktr::CTextSource texts;
    if (auto chosen = ktr::ParseTextLanguage(QSettings().value("language").toString().toStdString()))
        texts.SetLanguage(*chosen);
    // Qt's own texts and the number formats follow the same language.
    ktr::LoadQtTranslations(texts.Language());
    ktr::CMainWindow window(texts);
    if (argc > 1) {
        QString path = QString::fromLocal8Bit(argv[1]);
        QTimer::singleShot(0, &window, [&window, path] { window.OpenPath(path); });
    }
    window.exec();
    return 0;
}
