// Indexing: the one export of the katalox library.
#include <QApplication>
#include <cstdlib>
#include <memory>

#include "indexer/katalox.h"
#include "indexer/progress_dlg.h"

namespace {

// Whether a Qt application of our own could reach a display.
bool CanShowWindows() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

void ShowNotKtrFile(ktr::CProgressDlg& dlg, QWidget* parent) {
    dlg.m_pParentWnd = parent;
    dlg.ShowMessageBox(dlg.Message(ktr::kMsgNotKtrFile), dlg.Message(ktr::kMsgNotKtrFileCaption), true);
}

int RunIndexing(const char* path, QWidget* parent, ktr::CFile* id3File, ktr::CFile* hdrFile) {
    ktr::CProgressDlg dlg(parent);
    dlg.m_strFileName = path ? path : "";
    int result;
    try {
        result = dlg.Run(parent, id3File, hdrFile);
    } catch (...) {
        result = kIndexingFailed;
    }
    if (result == kIndexingFailed) {
        try {
            ShowNotKtrFile(dlg, parent);
        } catch (...) {
        }
    }
    return result;
}

}  // namespace

extern "C" int Indexing(const char* path, QWidget* parent, ktr::CFile* id3File, ktr::CFile* hdrFile) {
    // Nothing is thrown across the library's boundary.
    try {
        std::unique_ptr<QApplication> ownApplication;
        if (!QCoreApplication::instance()) {
            // A host without Qt: an application object for this call only.
            if (!CanShowWindows()) return kIndexingFailed;
            static int argc = 1;
            static char name[] = "katalox";
            static char* argv[] = {name, nullptr};
            ownApplication = std::make_unique<QApplication>(argc, argv);
        } else if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
            return kIndexingFailed;  // a console-only Qt host cannot show the dialog
        }
        return RunIndexing(path, parent, id3File, hdrFile);
    } catch (...) {
        return kIndexingFailed;
    }
}
