#pragma once
// Lanyx's "Write a manifest": the check box of the Save dialog (its state
// remembered in the settings) and the manifest written beside the outputs of
// a save that ended well, the same document `ktr save --manifest` writes
// (manifest/manifest.h), with the equivalent ktr command as its command line.
#include <QString>
#include <memory>
#include <string>

class QFileDialog;

namespace ktr {

class CManifestRecorder;
class CSplitterController;
class ISplitterUi;

// Whether saves write a manifest (the remembered state of the check box).
bool ManifestWanted();
// Adds the check box to a Save dialog; its state is remembered when the
// dialog is accepted.
void AddManifestCheckBox(QFileDialog& dialog, const QString& label);

class CSaveManifest {
public:
    CSaveManifest();
    ~CSaveManifest();
    // Before the save: notes what it writes (and, when manifests are wanted,
    // starts hashing the source).
    void Prepare(CSplitterController& controller, ISplitterUi& ui);
    // After the save: writes the manifest when manifests are wanted and the
    // save ended well. Empty, or why it could not be written.
    std::string Finish(CSplitterController& controller);

private:
    ISplitterUi* m_pUi = nullptr;
    std::unique_ptr<CManifestRecorder> m_pRecorder;
    std::string m_strCodec;
};

}  // namespace ktr
